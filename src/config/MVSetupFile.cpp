// Reader and writer of the setup and moisture-curve text format.
//
// The reader works one byte at a time through a small state machine; blanks, tabs and CR
// never count, everything else is upper-cased. Keywords, values and block names longer
// than their 40-character fields are cut, so no input can reach past a buffer.
#include "config/MVSetupFile.h"
#include "platform/mvcodes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mvdh {

namespace {

constexpr const char* MODULE = "MVSetupFile";

// The item writer pads the "keyword : value" part to this width before a comment, and cuts
// the comment so that the line stays within the line width.
constexpr std::size_t ITEM_PAD_WIDTH = 27;
constexpr std::size_t LINE_WIDTH = 80;
constexpr const char* COMMENT_MARK = "  // ";
constexpr const char* LINE_END_BYTES = "\r\n";

enum ReadState { RS_LINE_START, RS_MARKER_WORD, RS_BLOCK_NAME, RS_KEYWORD, RS_VALUE, RS_SKIP };

char Upper(unsigned char c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Appends to a 41-byte field; characters beyond its 40 are dropped.
void Append(char* szField, int* pnPos, unsigned char c) {
  if (*pnPos < SETUP_WORD_CHARS) szField[(*pnPos)++] = Upper(c);
}

// A bounded text builder for one output line.
class LineText {
 public:
  void Add(const char* sz, std::size_t nMax = static_cast<std::size_t>(-1)) {
    for (std::size_t i = 0; sz[i] && i < nMax && m_nLength + 1 < sizeof m_szText; ++i)
      m_szText[m_nLength++] = sz[i];
    m_szText[m_nLength] = 0;
  }
  void PadTo(std::size_t nWidth) {
    while (m_nLength < nWidth && m_nLength + 1 < sizeof m_szText) m_szText[m_nLength++] = ' ';
    m_szText[m_nLength] = 0;
  }
  std::size_t Length() const { return m_nLength; }
  const char* Text() const { return m_szText; }

 private:
  // Room for the longest line the buffers can make: three heading lines with an
  // 81-character comment, or a 40-character keyword and value, padding, marker and comment.
  char m_szText[256] = {};
  std::size_t m_nLength = 0;
};

}  // namespace

MVSetupFile::MVSetupFile()
    : m_nLineType(LINE_NONE),
      m_szKeyword{},
      m_szValue{},
      m_szComment{},
      m_hFile(MV_INVALID_FILE),
      m_szError{},
      m_byBuffer{},
      m_pbyRead(m_byBuffer),
      m_nBufferLength(0),
      m_nBufferPos(0),
      m_bWriteFailed(false),
      m_pWriteText(nullptr),
      m_szPath{} {}

MVSetupFile::~MVSetupFile() {
  // A file still open for writing was never completed: its target stays as it was.
  Discard();
}

int MVSetupFile::OpenFailed(const char* szPath, int nError) {
  MV_LOG_ERROR(m_szError, MODULE, "Error opening setup file '%s' = %d.", szPath, nError);
  return DH_FILE_OPEN_FAILED;
}

int MVSetupFile::Open(const WCHAR* szDirectory, const WCHAR* szFileName, int nMode) {
  Discard();
  char szPath8[PATH_CHARS * 3];
  // Only a bare file name is accepted, so nothing outside the directory is ever opened.
  if (!MVIsBareFileName(szFileName) ||
      !MVJoinPath(m_szPath, PATH_CHARS, szDirectory, szFileName)) {
    // The message holds at most 99 characters, so each part is cut to that.
    char szDir8[MV_MSG_LEN], szName8[MV_MSG_LEN];
    MVWideToUtf8Field(szDir8, sizeof szDir8, szDirectory ? szDirectory : u"");
    MVWideToUtf8Field(szName8, sizeof szName8, szFileName ? szFileName : u"");
    std::snprintf(szPath8, sizeof szPath8, "%s/%s", szDir8, szName8);
    return OpenFailed(szPath8, MVIsBareFileName(szFileName) ? ENAMETOOLONG : EINVAL);
  }
  MVWideToUtf8Field(szPath8, sizeof szPath8, m_szPath);
  m_pbyRead = m_byBuffer;
  m_nBufferLength = m_nBufferPos = 0;
  m_bWriteFailed = false;

  if (nMode == MODE_READ) {
    m_hFile = MVOpenTextFile(m_szPath);
    if (m_hFile != MV_INVALID_FILE) return 0;
    int nError = MVGetLastError();
    std::uint32_t dwAttributes = MVGetFileAttributes(m_szPath);
    if (nError == EACCES && dwAttributes != MV_INVALID_FILE_ATTRIBUTES &&
        (dwAttributes & MV_FILE_ATTRIBUTE_READONLY))
      return DH_FILE_READ_ONLY;
    return OpenFailed(szPath8, nError);
  }
  if (nMode != MODE_WRITE) return OpenFailed(szPath8, EINVAL);

  // A read-only target refuses to be replaced, exactly as opening it for writing would.
  std::uint32_t dwAttributes = MVGetFileAttributes(m_szPath);
  if (dwAttributes != MV_INVALID_FILE_ATTRIBUTES) {
    if (dwAttributes & MV_FILE_ATTRIBUTE_READONLY) return DH_FILE_READ_ONLY;
    if (dwAttributes & MV_FILE_ATTRIBUTE_DIRECTORY) return OpenFailed(szPath8, EISDIR);
  }
  if (!MVBeginReplacement(m_szPath, m_replacement)) return OpenFailed(szPath8, MVGetLastError());
  m_hFile = m_replacement.hFile;
  return 0;
}

int MVSetupFile::OpenBytes(const void* pData, std::size_t nSize) {
  Discard();
  m_pbyRead = static_cast<const unsigned char*>(pData);
  m_nBufferLength = nSize;
  m_nBufferPos = 0;
  return 0;
}

int MVSetupFile::OpenText(std::string* pText) {
  Discard();
  m_pWriteText = pText;
  return 0;
}

int MVSetupFile::Commit() {
  m_hFile = MV_INVALID_FILE;
  if (m_bWriteFailed) {
    // The failed write has already been reported.
    MVDiscardReplacement(m_replacement);
    return DH_FILE_WRITE_FAILED;
  }
  if (MVCommitReplacement(m_replacement)) return 0;
  // A failure to complete the file is reported as a write failure: the file did not
  // reach its name.
  MV_LOG_ERROR(m_szError, MODULE, "Error writing to the setup file = %d.", MVGetLastError());
  return DH_FILE_WRITE_FAILED;
}

// Closes the open file; a file being written is abandoned, its target stays as it was.
void MVSetupFile::Discard() {
  m_pWriteText = nullptr;
  if (m_replacement.hFile != MV_INVALID_FILE)
    MVDiscardReplacement(m_replacement);
  else if (m_hFile != MV_INVALID_FILE)
    MVCloseFile(m_hFile);
  m_hFile = MV_INVALID_FILE;
}

int MVSetupFile::Close() {
  int nResult = 0;
  if (m_replacement.hFile != MV_INVALID_FILE)
    nResult = Commit();
  else
    Discard();
  m_pbyRead = m_byBuffer;
  m_nBufferLength = m_nBufferPos = 0;
  return nResult;
}

// 1 with a byte, 0 at the end of the file (or of the bytes opened), -1 when the read
// failed.
int MVSetupFile::NextByte(unsigned char* pbyByte) {
  if (m_nBufferPos == m_nBufferLength) {
    if (m_pbyRead != m_byBuffer) return 0;  // the bytes of OpenBytes are all there is
    std::uint32_t dwRead = 0;
    if (!MVReadFile(m_hFile, m_byBuffer, sizeof m_byBuffer, &dwRead)) return -1;
    m_nBufferLength = dwRead;
    m_nBufferPos = 0;
    if (dwRead == 0) return 0;
  }
  *pbyByte = m_pbyRead[m_nBufferPos++];
  return 1;
}

int MVSetupFile::ReadLine() {
  m_nLineType = LINE_NONE;
  std::memset(m_szKeyword, 0, sizeof m_szKeyword);
  std::memset(m_szValue, 0, sizeof m_szValue);
  ReadState state = RS_LINE_START;
  bool bKept = false;
  int nPos = 0;
  for (;;) {
    unsigned char c = 0;
    int nGot = NextByte(&c);
    if (nGot < 0) {
      MV_LOG_ERROR(m_szError, MODULE, "Error reading from the setup file = %d.",
                   MVGetLastError());
      return DH_FILE_READ_FAILED;
    }
    if (nGot == 0) {
      if (!bKept) m_nLineType = LINE_EOF;
      return 0;
    }
    if (c == '\n') return 0;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    bKept = true;
    switch (state) {
      case RS_LINE_START:
        if (c == '<') {
          nPos = 0;
          state = RS_MARKER_WORD;
        } else if (c == '/') {
          state = RS_SKIP;
        } else {
          m_nLineType = LINE_ITEM;
          m_szKeyword[0] = Upper(c);
          nPos = 1;
          state = RS_KEYWORD;
        }
        break;
      case RS_MARKER_WORD:
      case RS_KEYWORD:
        // The marker word and the keyword both run to a colon: then the block name or
        // the value follows.
        if (c == ':') {
          nPos = 0;
          state = state == RS_MARKER_WORD ? RS_BLOCK_NAME : RS_VALUE;
        } else if (c == '/') {
          m_nLineType = LINE_NONE;
          state = RS_SKIP;
        } else {
          Append(m_szKeyword, &nPos, c);
        }
        break;
      case RS_BLOCK_NAME:
        if (c == '>') {
          if (std::strcmp(m_szKeyword, "START") == 0)
            m_nLineType = LINE_START;
          else if (std::strcmp(m_szKeyword, "END") == 0)
            m_nLineType = LINE_END;
          else
            m_nLineType = LINE_NONE;
          state = RS_SKIP;
        } else if (c == '/') {
          m_nLineType = LINE_NONE;
          state = RS_SKIP;
        } else {
          Append(m_szValue, &nPos, c);
        }
        break;
      case RS_VALUE:
        if (c == '/')
          state = RS_SKIP;  // the rest of the line is a comment; the item stands
        else
          Append(m_szValue, &nPos, c);
        break;
      case RS_SKIP:
        break;
    }
  }
}

int MVSetupFile::FindBlockStart() {
  for (;;) {
    int nResult = ReadLine();
    if (nResult != 0) return nResult;
    if (m_nLineType == LINE_START || m_nLineType == LINE_EOF) return 0;
  }
}

int MVSetupFile::ReadBlockItem() {
  for (;;) {
    int nResult = ReadLine();
    if (nResult != 0) return nResult;
    if (m_nLineType == LINE_ITEM || m_nLineType == LINE_END || m_nLineType == LINE_EOF)
      return 0;
  }
}

int MVSetupFile::Write(const char* szText, std::size_t nLength) {
  if (m_pWriteText) {
    m_pWriteText->append(szText, nLength);
    return 0;
  }
  if (MVWriteFile(m_hFile, szText, static_cast<std::uint32_t>(nLength))) return 0;
  m_bWriteFailed = true;
  MV_LOG_ERROR(m_szError, MODULE, "Error writing to the setup file = %d.", MVGetLastError());
  return DH_FILE_WRITE_FAILED;
}

int MVSetupFile::WriteBlockStart() {
  LineText heading;
  heading.Add("//");
  heading.Add(LINE_END_BYTES);
  heading.Add("//    ");
  heading.Add(m_szComment, SETUP_COMMENT_CHARS);
  heading.Add(LINE_END_BYTES);
  heading.Add("//");
  heading.Add(LINE_END_BYTES);
  int nResult = Write(heading.Text(), heading.Length());
  if (nResult != 0) return nResult;
  LineText marker;
  marker.Add("<Start:");
  marker.Add(m_szValue, SETUP_WORD_CHARS);
  marker.Add(">");
  marker.Add(LINE_END_BYTES);
  return Write(marker.Text(), marker.Length());
}

int MVSetupFile::WriteItem() {
  LineText line;
  line.Add(m_szKeyword, SETUP_WORD_CHARS);
  line.Add(" : ");
  line.Add(m_szValue, SETUP_WORD_CHARS);
  if (m_szComment[0]) {
    line.PadTo(ITEM_PAD_WIDTH);
    line.Add(COMMENT_MARK);
    // A line already past the width keeps its whole comment.
    std::size_t nRoom = line.Length() > LINE_WIDTH ? SETUP_COMMENT_CHARS
                                                   : LINE_WIDTH - line.Length();
    line.Add(m_szComment, nRoom < SETUP_COMMENT_CHARS ? nRoom : SETUP_COMMENT_CHARS);
  }
  line.Add(LINE_END_BYTES);
  return Write(line.Text(), line.Length());
}

int MVSetupFile::WriteBlockEnd() {
  LineText marker;
  marker.Add("<End:");
  marker.Add(m_szValue, SETUP_WORD_CHARS);
  marker.Add(">");
  marker.Add(LINE_END_BYTES);
  return Write(marker.Text(), marker.Length());
}

}  // namespace mvdh
