/*
 * Walks one block of a setup or curve file through the context's shared MVSetupFile and turns
 * breaks in its structure into logged failures with a result code. Read failures pass through
 * unchanged, already reported by the reader.
 */
#include "config/mvdevicehandler_blockreader.h"

#include "core/dhcontext.h"

namespace {

constexpr int ERR_BLOCK_TYPE = 607;
constexpr int ERR_BLOCK_END = 608;
constexpr int ERR_UNEXPECTED = 609;
constexpr int ERR_KEYWORD = 610;

}  // namespace

BlockReader::BlockReader(CDHContext& dh) : m_dh(dh), m_file(*dh.m_pSetupFile) {}

int BlockReader::NextItem(const char* szBlock) {
  int nResult = m_file.ReadBlockItem();
  if (nResult != 0) return nResult;
  if (m_file.m_nLineType == LINE_EOF)
    return BLOCK_FAIL(ERR_UNEXPECTED, "Unexpected type while reading for data.  Type = %d.",
                      LINE_EOF);
  // The reader upper-cases names and drops blanks, so szBlock must be given in that form.
  if (m_file.m_nLineType == LINE_END && !IsBlock(szBlock))
    return BLOCK_FAIL(ERR_BLOCK_END, "End block '%s' doesn't match the start block.",
                      m_file.m_szValue);
  return 0;
}

int BlockReader::UnknownBlock() {
  return BLOCK_FAIL(ERR_BLOCK_TYPE, "Unrecognized block type '%s' in the config file.",
                    m_file.m_szValue);
}

int BlockReader::UnknownKeyword(const char* szMsgWord) {
  return BLOCK_FAIL(ERR_KEYWORD, "Unrecognized data type '%s' for a '%s' data block.",
                    m_file.m_szKeyword, szMsgWord);
}
