// What setup and moisture-curve files share beyond the line format: walking the items of
// one block with the failures of a block's structure (BlockReader), and writing blocks
// that stop at the first failure (BlockWriter).
#pragma once

#include "config/MVSetupFile.h"

#include <cstdio>
#include <cstring>

namespace mvdh {

class CConfiguration;

// Reads into the configuration (a friend of it), failures into its message text.
class BlockReader {
 public:
  BlockReader(CConfiguration& config, MVSetupFile& file) : m_config(config), m_file(file) {}

 protected:
  // The next line of the block named szBlock: 0 with LINE_ITEM, 0 with LINE_END when the
  // block ended with its own name, 608 for another name, 609 at the end of the file, or a
  // read failure.
  int NextItem(const char* szBlock);
  // 607 for the block just started.
  int UnknownBlock();
  // 610 for the item just read, naming the block by szMsgWord.
  int UnknownKeyword(const char* szMsgWord);
  bool IsKeyword(const char* szKeyword) const {
    return std::strcmp(m_file.m_szKeyword, szKeyword) == 0;
  }
  bool IsBlock(const char* szBlock) const { return std::strcmp(m_file.m_szValue, szBlock) == 0; }

  CConfiguration& m_config;
  MVSetupFile& m_file;
};

// Formats a failure into the configuration's message text, logs it with the line of the
// failing step and gives the result code (inside a BlockReader).
#define BLOCK_FAIL(nResult, ...) \
  (MV_LOG_ERROR(m_config.m_szMsg, "mvdevicehandler", __VA_ARGS__), (nResult))

// Writes blocks through the setup-file writer; after the first failure it writes nothing
// more and keeps that failure. Items carry no comment.
class BlockWriter {
 public:
  explicit BlockWriter(MVSetupFile& file) : m_file(file) {}

  void Begin(const char* szBlock, const char* szHeading);
  void Item(const char* szKey, const char* szValue);
  void Item(const char* szKey, int nValue);      // "%d"
  void Item(const char* szKey, double dValue);   // "%f", or a form that reads back exactly
  void End(const char* szBlock);
  int Result() const { return m_nResult; }

 private:
  MVSetupFile& m_file;
  int m_nResult = 0;
};

}  // namespace mvdh
