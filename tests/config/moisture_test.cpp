// Moisture curves: the table's lists, ordered insertion, curve files with their failures
// and canonical rewrite, and the exchange with the application's structure.
#include "config_fixture.h"

#include <vector>

using namespace mvdh;

namespace {

// The value is passed as text and goes into the block as it stands. Lines end in a bare newline,
// whereas a rewritten file has carriage returns too, so comparing a file with this text shows
// whether it was rewritten.
std::string Temperature(const std::string& value) {
  return "<Start:Temperature>\nEMCalTemp : " + value + "\n<End:Temperature>\n";
}
// Moisture comes first and volts second; it is the second argument that decides where the point
// lands in the list.
std::string Point(const std::string& moisture, const std::string& volts) {
  return "<Start:Moisture>\nMoisture : " + moisture + "\nVolts : " + volts + "\n<End:Moisture>\n";
}

// The part of a table entry that a test compares. The links and dEMCalTemp are left out, so two
// lists are equal whichever table slots they occupy. The comparison of the doubles is exact, with
// no tolerance.
struct Entry {
  int nPosition;
  double dMoisture, dVolts;
  int nIsTemperature;
  bool operator==(const Entry&) const = default;
};
// GoogleTest prints entries through this operator when two lists differ.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.nPosition << ", " << e.dMoisture << ", " << e.dVolts << ", "
             << e.nIsTemperature << "}";
}

class MoistureTest : public ConfigTest {
 protected:
  // Follows nNext from the head until a negative index ends the chain. The limit of 30 is above
  // the 21 entries of the table, so a chain linked into a ring gives a wrong list instead of an
  // endless loop.
  std::vector<Entry> ActiveList() const {
    std::vector<Entry> list;
    for (int i = config.General().nMoistureHead; i >= 0 && list.size() < 30; i = config.Moisture()[i].nNext)
      list.push_back({config.Moisture()[i].nPosition, config.Moisture()[i].dMoisture,
                      config.Moisture()[i].dVolts, config.Moisture()[i].nIsTemperature});
    return list;
  }
  // The free entries are chained through the same nNext field as the active ones, so an entry can
  // be on only one of the two lists at a time.
  int FreeCount() const {
    int n = 0;
    for (int i = config.General().nMoistureFreeHead; i >= 0 && n < 30; i = config.Moisture()[i].nNext) ++n;
    return n;
  }
  // A structure naming the file, with the given positions set.
  static DH_Message_Moisture_Array_Structure Array(const std::u16string& name) {
    DH_Message_Moisture_Array_Structure data{};
    // A position of -1 marks an element as empty. The zeros from the initialization above would
    // not do that, so each position is set here and a test then fills only the elements it needs.
    for (int& n : data.nPositions) n = -1;
    MVWcsCopy(data.szFileName, 84, name.c_str());
    return data;
  }
};

TEST_F(MoistureTest, ResetPutsEveryEntryOnTheFreeListLastFirst) {
  ASSERT_EQ(config.ResetMoistureTable(), 0);
  // The table has entries 0 to 20, and the last of them heads the free list.
  EXPECT_EQ(config.General().nMoistureFreeHead, 20);
  EXPECT_EQ(FreeCount(), 21);
  for (const MoistureRecord& entry : config.Moisture()) {
    EXPECT_EQ(entry.nPosition, -1);
    EXPECT_DOUBLE_EQ(entry.dMoisture, -1.0);
    EXPECT_DOUBLE_EQ(entry.dVolts, -1.0);
    EXPECT_DOUBLE_EQ(entry.dEMCalTemp, -1.0);
    EXPECT_EQ(entry.nIsTemperature, 0);
  }
  int nIndex = -1;
  // Allocation takes the head of the free list, here 20, and cuts both of its links. The entry is
  // then on neither list until InsertMoisture places it.
  ASSERT_EQ(config.AllocMoisture(&nIndex), 0);
  EXPECT_EQ(nIndex, 20);
  EXPECT_EQ(config.Moisture()[20].nPrev, -1);
  EXPECT_EQ(config.Moisture()[20].nNext, -1);
}

TEST_F(MoistureTest, InsertionKindsAndRemoval) {
  // Allocates, fills and inserts one entry. The values must be set before the insertion, because
  // kinds 3 and 4 compare them to find the place. The lambda returns an index, so it uses
  // EXPECT_EQ: the ASSERT macros need a function that returns void.
  auto add = [&](double dMoisture, double dVolts, int nKind) {
    int n = -1;
    EXPECT_EQ(config.AllocMoisture(&n), 0);
    Edit().Moisture()[n].dMoisture = dMoisture;
    Edit().Moisture()[n].dVolts = dVolts;
    Edit().Moisture()[n].nIsTemperature = 0;
    EXPECT_EQ(config.InsertMoisture(n, nKind), 0);
    return n;
  };
  add(5, 2.0, 4);
  add(9, 1.0, 4);
  int nSame = add(7, 2.0, 4);  // equal voltage: the newer stands first
  add(1, 9.0, 1);              // at the front
  int nEnd = add(2, 0.5, 2);   // at the end
  // By moisture the list grows as 5, then 9 5, then 9 7 5, then 1 9 7 5, then 1 9 7 5 2. Kinds 1
  // and 2 ignore the voltage, which is why 9.0 stands first and 0.5 last. Positions count from 1
  // along the list, whatever the order of insertion.
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, 1, 9.0, 0}, {2, 9, 1.0, 0}, {3, 7, 2.0, 0},
                                             {4, 5, 2.0, 0}, {5, 2, 0.5, 0}}));
  ASSERT_EQ(config.RemoveMoisture(nSame), 0);
  ASSERT_EQ(config.RemoveMoisture(nEnd), 0);
  // The remaining entries are numbered anew, so 5 moves from position 4 to 3 once 7 is gone.
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, 1, 9.0, 0}, {2, 9, 1.0, 0}, {3, 5, 2.0, 0}}));
  EXPECT_EQ(config.General().nMoistureFreeHead, nEnd) << "a removed entry goes to the front";
  // The list holds moistures 1, 9 and 5 at this point. The 9 is the first that is not below 6, so
  // the new entry lands second, although a 5 still follows further on.
  add(6, 0, 3);  // ordered by moisture: before the first whose moisture is >= 6
  EXPECT_EQ(ActiveList()[1], (Entry{2, 6, 0, 0}));
}

TEST_F(MoistureTest, InsertAndRemoveRefuseBadArguments) {
  int n = -1;
  ASSERT_EQ(config.AllocMoisture(&n), 0);
  // The entry is a valid one, so the result concerns the kind alone: 5 is one past the last kind,
  // 4.
  EXPECT_EQ(config.InsertMoisture(n, 5), 602);
  EXPECT_EQ(Msg(), "Request to insert at an unknown position (5) in the queue.");
  // 21 is the first index past the table; -1 below is the one just before it.
  EXPECT_EQ(config.InsertMoisture(21, 4), 603);
  EXPECT_EQ(Msg(), "Bad offset (21) for the 'Moisture' structure array.");
  EXPECT_EQ(config.RemoveMoisture(-1), 603);
  EXPECT_EQ(Msg(), "Bad offset (-1) for the 'Moisture' structure array.");
  // The refused insertions linked nothing: the allocated entry is still outside the active list.
  EXPECT_TRUE(ActiveList().empty());
}

TEST_F(MoistureTest, CurveWithTemperatureLoadsInVoltageOrder) {
  const std::string text = Temperature("25") + Point("12", "2.0") + Point("8", "1.0") +
                           Point("15", "3.0");
  ASSERT_EQ(ReadCurveText(text), 0) << Msg();
  // The points come in the file as 2.0, 1.0 and 3.0 volts and are listed by rising voltage. The
  // temperature entry carries -1 for moisture and volts, which puts it before these points.
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, -1, -1, 1}, {2, 8, 1.0, 0}, {3, 12, 2.0, 0},
                                             {4, 15, 3.0, 0}}));
  EXPECT_DOUBLE_EQ(config.EMCalTemp(), 25.0);
  EXPECT_DOUBLE_EQ(config.Moisture()[config.General().nMoistureHead].dEMCalTemp, 25.0);
  EXPECT_EQ(dir.Read("test.dhm"), text) << "a file with its temperature is not rewritten";
}

TEST_F(MoistureTest, CurveWithoutTemperatureIsRewrittenInFullForm) {
  // The file has no temperature block, so this value supplies the temperature entry that the load
  // adds and the rewrite saves.
  config.SetEMCalTemp(21.5);
  ASSERT_EQ(ReadCurveText("// points only\n" + Point("10", "2") + Point("5", "1")), 0) << Msg();
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, -1, -1, 1}, {2, 5, 1, 0}, {3, 10, 2, 0}}));
  const std::string empty = "//\r\n//    \r\n//\r\n";
  // The rewrite is made from the list and not from the old text: the comment line is gone, the
  // points are in voltage order, and the numbers have six decimals.
  EXPECT_EQ(dir.Read("test.dhm"),
            empty + "<Start:Temperature>\r\nEMCalTemp : 21.500000\r\n<End:Temperature>\r\n" +
                empty + "<Start:Moisture>\r\nMoisture : 5.000000\r\nVolts : 1.000000\r\n"
                        "<End:Moisture>\r\n" +
                empty + "<Start:Moisture>\r\nMoisture : 10.000000\r\nVolts : 2.000000\r\n"
                        "<End:Moisture>\r\n");
  ASSERT_EQ(ReadCurveText(dir.Read("test.dhm")), 0) << "the rewritten file reads back";
  EXPECT_EQ(ActiveList().size(), 3u);
}

TEST_F(MoistureTest, RewriteFailureDoesNotChangeTheLoad) {
  dir.Write("ro.dhm", Point("10", "2"));
  // Without the attribute the rewrite could succeed and the test would show nothing, so a failure
  // to set it ends the test.
  ASSERT_TRUE(MVSetFileAttributes(dir.WideFile("ro.dhm").c_str(), MV_FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(config.ReadMoistureCurves(file, dir.Wide().c_str(), u"ro.dhm"), 0);
  // The point and the added temperature entry are both in the list, although the file could not be
  // given its temperature.
  EXPECT_EQ(ActiveList().size(), 2u);
  EXPECT_EQ(dir.Read("ro.dhm"), Point("10", "2"));
}

TEST_F(MoistureTest, IncompleteBlocksAreDropped) {
  // A voltage of -1 is the same as the mark for a value not set, so the point 10 at -1 is dropped
  // just like the block that has no Volts line.
  ASSERT_EQ(ReadCurveText("<Start:Temperature>\n<End:Temperature>\n" + Point("10", "-1") +
                          "<Start:Moisture>\nMoisture : 3\n<End:Moisture>\n" + Point("4", "1")),
            0);
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, 4, 1, 0}}))
      << "no temperature entry, no point lacking a value";
  // Each of the four blocks took an entry, and 21 less 4 is 17. The temperature block counts as
  // present even without its value, so no default entry is added, which would have made it 16.
  EXPECT_EQ(FreeCount(), 17) << "entries of dropped blocks stay off both lists";
}

TEST_F(MoistureTest, EmptyFileGivesAnEmptyList) {
  // With no block at all, no default temperature is added and the file is not rewritten, unlike a
  // file that holds only points.
  ASSERT_EQ(ReadCurveText(""), 0);
  EXPECT_TRUE(ActiveList().empty());
  EXPECT_EQ(dir.Read("test.dhm"), "");
}

TEST_F(MoistureTest, ReadingReplacesTheRunningCurve) {
  ASSERT_EQ(ReadCurveText(Temperature("20") + Point("1", "1") + Point("2", "2")), 0);
  ASSERT_EQ(ReadCurveText(Temperature("30") + Point("3", "3")), 0);
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, -1, -1, 1}, {2, 3, 3, 0}}));
  // The three entries of the first curve went back to the free list before the second took its
  // two: 21 less 2 is 19. Had they been kept, 16 would be left.
  EXPECT_EQ(FreeCount(), 19);
}

TEST_F(MoistureTest, CurveFailuresWithTheirTexts) {
  std::string points;
  // These 21 points alone would fill the table, so with the temperature block the last of them
  // finds no entry free.
  for (int i = 0; i < 21; ++i) points += Point(std::to_string(i), std::to_string(i + 1));
  struct Case {
    const char* szWhat;
    std::string text;
    int nResult;
    std::string message;
  };
  // A temperature block is accepted only ahead of the points; after one it gets the same 607 as an
  // unknown block. The messages quote block and keyword names in upper case. An unknown keyword in
  // a temperature block is still reported under the 'Moisture' name.
  const Case cases[] = {
      {"22 entries", Temperature("20") + points, 601,
       "All of the 'Moisture' tracking structures are in use."},
      {"temperature after a point", Point("1", "1") + Temperature("20"), 607,
       "Unrecognized block type 'TEMPERATURE' in the config file."},
      {"unknown block", Temperature("20") + "<Start:Salt>\n<End:Salt>\n", 607,
       "Unrecognized block type 'SALT' in the config file."},
      {"end of another name", "<Start:Moisture>\nVolts : 1\n<End:Temperature>\n", 608,
       "End block 'TEMPERATURE' doesn't match the start block."},
      {"end of file in a block", Temperature("20") + "<Start:Moisture>\nVolts : 1\n", 609,
       "Unexpected type while reading for data.  Type = 4."},
      {"unknown point keyword", "<Start:Moisture>\nSalt : 1\n<End:Moisture>\n", 610,
       "Unrecognized data type 'SALT' for a 'Moisture' data block."},
      {"unknown temperature keyword", "<Start:Temperature>\nVolts : 1\n<End:Temperature>\n", 610,
       "Unrecognized data type 'VOLTS' for a 'Moisture' data block."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadCurveText(c.text), c.nResult) << c.szWhat;
    EXPECT_EQ(Msg(), c.message) << c.szWhat;
    EXPECT_EQ(dir.Read("test.dhm"), c.text) << "a failed load rewrites nothing: " << c.szWhat;
  }
  EXPECT_EQ(config.ReadMoistureCurves(file, dir.Wide().c_str(), u"missing.dhm"), 604);
  EXPECT_TRUE(ActiveList().empty());
}

TEST_F(MoistureTest, SaveWritesTheFirstTemperatureEntryAsTemperature) {
  ASSERT_EQ(ReadCurveText(Temperature("20") + Point("5", "1.25")), 0);
  // A second temperature entry is written as a point.
  int n = -1;
  ASSERT_EQ(config.AllocMoisture(&n), 0);
  // The moisture is 7.0, the voltage 3.0, the temperature 99.0 and the temperature flag 1.
  // Inserted by voltage, the entry stands after the point at 1.25 volts, so the loaded temperature
  // entry remains the first flagged one and is the one saved as a temperature.
  Edit().Moisture()[n] = MoistureRecord{-1, -1, -1, 7.0, 3.0, 99.0, 1};
  ASSERT_EQ(config.InsertMoisture(n, 4), 0);
  ASSERT_EQ(config.SaveMoistureCurves(file, dir.Wide().c_str(), u"out.dhm"), 0);
  std::string text = dir.Read("out.dhm");
  EXPECT_NE(text.find("<Start:Temperature>\r\nEMCalTemp : 20.000000\r\n<End:Temperature>"),
            std::string::npos);
  EXPECT_NE(text.find("Moisture : 7.000000\r\nVolts : 3.000000"), std::string::npos);
  // A file name that leads out of the directory is refused with 604, the result that reading a
  // missing file gives.
  EXPECT_EQ(config.SaveMoistureCurves(file, dir.Wide().c_str(), u"../out.dhm"), 604);
}

TEST_F(MoistureTest, PointsBelowTheTemperatureVoltageStillSaveALoadableFile) {
  // A point below -1.0 volts stands before the temperature entry in the list.
  config.SetEMCalTemp(20.0);
  ASSERT_EQ(ReadCurveText(Point("21", "-6.9") + Point("5", "1")), 0);
  // The temperature entry is placed by its -1.0 volts like any other entry, so -6.9 comes before
  // it and code that takes the list head for the temperature would pick the point.
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, 21, -6.9, 0}, {2, -1, -1, 1}, {3, 5, 1, 0}}));
  std::string text = dir.Read("test.dhm");
  // The three comment lines ahead of a block take 4, 8 and 4 characters, so offset 16 is the first
  // block of the file. The temperature must be written there although it is second in the list,
  // because a load refuses a temperature block after a point.
  EXPECT_EQ(text.find("<Start:Temperature>"), 16u) << "the rewrite leads with the temperature";
  ASSERT_EQ(ReadCurveText(text), 0) << Msg();
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, 21, -6.9, 0}, {2, -1, -1, 1}, {3, 5, 1, 0}}));
}

TEST_F(MoistureTest, MoistureToArrayListsTheFile) {
  dir.Write("curve.dhm", Temperature("24") + Point("14", "2.5") + Point("11", "1.5"));
  DH_Message_Moisture_Array_Structure data = Array(u"curve.dhm");
  // The curve fills elements 0 to 2 only, so this one is beyond what the call writes.
  data.dMoisture[5] = 77.0;
  ASSERT_EQ(config.MoistureToArray(file, dir.Wide().c_str(), data), 0) << Msg();
  // Element 0 holds the temperature entry, and the points follow by voltage: 11 at 1.5, then 14 at
  // 2.5.
  EXPECT_EQ(std::vector<int>(data.nPositions, data.nPositions + 4),
            (std::vector<int>{1, 2, 3, -1}));
  EXPECT_DOUBLE_EQ(data.dMoisture[0], -1.0);
  EXPECT_DOUBLE_EQ(data.dMoisture[1], 11.0);
  EXPECT_DOUBLE_EQ(data.dVolts[2], 2.5);
  EXPECT_DOUBLE_EQ(data.dEMCalTemp, 24.0);
  EXPECT_DOUBLE_EQ(data.dMoisture[5], 77.0) << "empty elements keep their values";
  data = Array(u"missing.dhm");
  EXPECT_EQ(config.MoistureToArray(file, dir.Wide().c_str(), data), 604);
}

TEST_F(MoistureTest, ArrayToMoistureRebuildsAndSaves) {
  config.SetEMCalTemp(18.0);
  DH_Message_Moisture_Array_Structure data = Array(u"saved.dhm");
  data.nPositions[0] = 1;
  data.dEMCalTemp = 55.0;  // not used: the configuration's temperature goes into the file
  // Elements 1 to 3 hold moistures 10, 20 and 30 at 3, 1 and 2 volts, so sorting by voltage must
  // give 20, 30, 10. The positions set below follow the element order and are replaced by the
  // numbers of the sorted list.
  const double volts[] = {0, 3.0, 1.0, 2.0};
  for (int i = 1; i <= 3; ++i) {
    data.nPositions[i] = i + 1;
    data.dMoisture[i] = 10.0 * i;
    data.dVolts[i] = volts[i];
  }
  // The position alone decides whether an element is used: this one has a voltage but must reach
  // neither the list nor the file.
  data.nPositions[7] = -1;
  data.dVolts[7] = 0.1;
  ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), data), 0);
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, -1, -1, 1}, {2, 20, 1, 0}, {3, 30, 2, 0},
                                             {4, 10, 3, 0}}));
  std::string text = dir.Read("saved.dhm");
  std::size_t t = text.find("EMCalTemp : 18.000000"), a = text.find("Volts : 1.000000"),
              b = text.find("Volts : 2.000000"), c = text.find("Volts : 3.000000");
  ASSERT_NE(t, std::string::npos);
  EXPECT_LT(t, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(text.find("0.100000"), std::string::npos);
  // Saving again with no positions empties the list and the file.
  ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), Array(u"saved.dhm")), 0);
  EXPECT_TRUE(ActiveList().empty());
  EXPECT_EQ(dir.Read("saved.dhm"), "");
  // The rebuild returned all four entries of the earlier list, so the whole table is free again.
  EXPECT_EQ(FreeCount(), 21);
}

// What the application reads and saves back unchanged is the curve it read: element 0
// stands for the temperature entry wherever the list holds it, so a point below its -1.0
// volts is not taken for it, and a list without one leaves element 0 empty.
TEST_F(MoistureTest, ReadThenSaveThroughTheArrayKeepsEveryPoint) {
  struct Case {
    const char* szWhat;
    std::string text;
    bool bTemperature;  // the list has a temperature entry
  };
  std::string twenty;
  // Every third point goes below the temperature entry's -1: point 0 has -2 volts and point 3 has
  // -5, while point 4 has 4. Seven points thus stand before the temperature and thirteen after it.
  // Together with the temperature they use all 21 entries.
  for (int i = 0; i < 20; ++i)
    twenty += Point(std::to_string(i), std::to_string(i % 3 == 0 ? -2 - i : i));
  // The equal voltages pin the order of ties. Insertion by voltage puts the newer of two equals
  // first, so feeding a listed pair back in list order would swap it, and each round trip would
  // turn it over again.
  const Case cases[] = {
      {"a point at -2 volts", Temperature("25") + Point("5", "-2") + Point("10", "1"), true},
      {"equal voltages, above and below -1",
       Temperature("25") + Point("5", "1") + Point("7", "1") + Point("8", "-2") + Point("9", "-2"),
       true},
      {"no temperature block", Point("3", "-3") + Point("4", "0.5"), true},
      {"a temperature block without its temperature",
       "<Start:Temperature>\n<End:Temperature>\n" + Point("5", "-2") + Point("6", "2"), false},
      {"twenty points", Temperature("19") + twenty, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // A dropped temperature block leaves its entry on neither list, and the twenty points need the
    // whole table, so each case starts with all 21 entries free.
    config.ResetMoistureTable();
    dir.Write("curve.dhm", c.text);
    DH_Message_Moisture_Array_Structure data = Array(u"curve.dhm");
    ASSERT_EQ(config.MoistureToArray(file, dir.Wide().c_str(), data), 0) << Msg();
    std::vector<Entry> read = ActiveList();
    // In the first case the list runs -2, -1, 1 volts, with the temperature second, yet element 0
    // holds it and carries position 1. The number in element 0 therefore marks it as used and is
    // not its place in the list.
    EXPECT_EQ(data.nPositions[0], c.bTemperature ? 1 : -1);
    if (c.bTemperature) {
      EXPECT_DOUBLE_EQ(data.dVolts[0], -1.0) << "element 0 is the temperature entry";
    }
    // Only the name changes, as with an application that saves what it was given without editing
    // it.
    MVWcsCopy(data.szFileName, 84, u"app.dhm");
    ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), data), 0) << Msg();
    EXPECT_EQ(ActiveList().size(), read.size());
    // The saved file reads as the curve read (a file without a temperature gets the
    // default one when it is read), and goes round again unchanged.
    data = Array(u"app.dhm");
    ASSERT_EQ(config.MoistureToArray(file, dir.Wide().c_str(), data), 0) << Msg();
    if (c.bTemperature) {
      EXPECT_EQ(ActiveList(), read);
    } else {
      // Reading app.dhm adds a temperature entry that the first list did not have, so in this case
      // only the points of both lists are compared.
      auto points = [](const std::vector<Entry>& list) {
        std::vector<std::pair<double, double>> values;
        for (const Entry& e : list)
          if (e.nIsTemperature == 0) values.emplace_back(e.dMoisture, e.dVolts);
        return values;
      };
      EXPECT_EQ(points(ActiveList()), points(read));
    }
    MVWcsCopy(data.szFileName, 84, u"again.dhm");
    ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), data), 0) << Msg();
    // The read above has already added the temperature to app.dhm where it was lacking, so both
    // files hold a full curve and must match byte for byte.
    EXPECT_EQ(dir.Read("again.dhm"), dir.Read("app.dhm"));
  }
}

TEST_F(MoistureTest, ArrayToMoistureTakesValuesUnchecked) {
  DH_Message_Moisture_Array_Structure data = Array(u"saved.dhm");
  data.nPositions[3] = 9;
  data.dMoisture[3] = -1.0;
  data.dVolts[3] = -1.0;
  ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), data), 0);
  // The position 9 becomes 1, as this is the only entry. A point of -1 and -1, which a load from a
  // file would drop, is kept here, and its flag is 0 because it does not come from element 0.
  EXPECT_EQ(ActiveList(), (std::vector<Entry>{{1, -1, -1, 0}}));
}

}  // namespace
