/*
 * Gives the setup-file line reader and writer a block-level interface. On reading, each step
 * leaves its result in the file object's line-type, keyword and value fields for the caller to
 * inspect, and a structural fault becomes a message in the configuration plus a result code. On
 * writing, the same fields are filled just before each line goes out. The writer holds on to its
 * first failure, so a caller can issue a whole run of blocks and check the result once at the end.
 */
#include "config/mvdevicehandler_blocks.h"

#include "config/dhconfiguration.h"
#include "config/mvdevicehandler_vocabulary.h"
#include "platform/mvcodes.h"

#include <charconv>

namespace mvdh {

int BlockReader::NextItem(const char* szBlock) {
  int nResult = m_file.ReadBlockItem();
  if (nResult != 0) return nResult;
  if (m_file.m_nLineType == LINE_EOF)
    return BLOCK_FAIL(DH_UNEXPECTED_END, "Unexpected type while reading for data.  Type = %d.",
                      LINE_EOF);
  // On an end line the value field holds the block's name, which is what IsBlock compares.
  if (m_file.m_nLineType == LINE_END && !IsBlock(szBlock))
    return BLOCK_FAIL(DH_BAD_BLOCK_END, "End block '%s' doesn't match the start block.",
                      m_file.m_szValue);
  return 0;
}

int BlockReader::UnknownBlock() {
  return BLOCK_FAIL(DH_BAD_BLOCK_TYPE, "Unrecognized block type '%s' in the config file.",
                    m_file.m_szValue);
}

int BlockReader::UnknownKeyword(const char* szMsgWord) {
  return BLOCK_FAIL(DH_UNKNOWN_KEYWORD, "Unrecognized data type '%s' for a '%s' data block.",
                    m_file.m_szKeyword, szMsgWord);
}

void BlockWriter::Begin(const char* szBlock, const char* szHeading) {
  if (m_nResult != 0) return;
  MVStrCopy(m_file.m_szValue, sizeof m_file.m_szValue, szBlock);
  MVStrCopy(m_file.m_szComment, sizeof m_file.m_szComment, szHeading);
  m_nResult = m_file.WriteBlockStart();
}

void BlockWriter::Item(const char* szKey, const char* szValue) {
  if (m_nResult != 0) return;
  MVStrCopy(m_file.m_szKeyword, sizeof m_file.m_szKeyword, szKey);
  MVStrCopy(m_file.m_szValue, sizeof m_file.m_szValue, szValue);
  // Begin leaves its heading in this shared field, so it is cleared before an item is written.
  m_file.m_szComment[0] = 0;
  m_nResult = m_file.WriteItem();
}

void BlockWriter::Item(const char* szKey, int nValue) {
  char szText[16];
  std::snprintf(szText, sizeof szText, "%d", nValue);
  Item(szKey, szText);
}

void BlockWriter::Item(const char* szKey, double dValue) {
  // Six decimals ("%f", whatever the application's locale) when they fit the value field
  // and read back as the value; else the shortest text that reads back as it, which
  // always fits (at most 24 characters, with an exponent for the very large and small).
  char szText[SETUP_WORD_CHARS + 1];
  // The range stops one short of the array, which leaves room for the terminator.
  std::to_chars_result r = std::to_chars(szText, szText + SETUP_WORD_CHARS, dValue,
                                         std::chars_format::fixed, 6);
  const bool bFixed = r.ec == std::errc();
  if (bFixed) *r.ptr = 0;
  // bFixed is tested first because a failed conversion leaves the text unterminated. For example,
  // 1e-7 becomes "0.000000", reads back as 0 and is rewritten as "1e-07".
  if (!bFixed || ReadDecimalReal(szText) != dValue) {
    r = std::to_chars(szText, szText + SETUP_WORD_CHARS, dValue);
    *r.ptr = 0;
  }
  Item(szKey, szText);
}

void BlockWriter::End(const char* szBlock) {
  if (m_nResult != 0) return;
  MVStrCopy(m_file.m_szValue, sizeof m_file.m_szValue, szBlock);
  m_nResult = m_file.WriteBlockEnd();
}

}  // namespace mvdh
