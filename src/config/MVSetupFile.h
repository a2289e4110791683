// Reader and writer of the line-oriented text format shared by setup files ("*.dhs") and
// moisture-curve files ("*.dhm"): named blocks of keyword/value items. The reader drops
// every blank, tab and CR and upper-cases everything else; the writer writes its buffers
// as they stand and ends every line with CR LF.
#pragma once

#include "mvplatformtypes.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvdh {

// Line kinds (m_nLineType).
constexpr int LINE_START = 1;  // "<Start:name>"; m_szValue holds the block name
constexpr int LINE_END = 2;    // "<End:name>"
constexpr int LINE_ITEM = 3;   // "keyword : value"
constexpr int LINE_EOF = 4;
constexpr int LINE_NONE = 5;   // empty, blank, comment or unrecognised

// Open modes.
constexpr int MODE_READ = 1;
constexpr int MODE_WRITE = 2;

constexpr int SETUP_WORD_CHARS = 40;
constexpr int SETUP_COMMENT_CHARS = 81;

class MVSetupFile {
 public:
  MVSetupFile();
  virtual ~MVSetupFile();
  MVSetupFile(const MVSetupFile&) = delete;
  MVSetupFile& operator=(const MVSetupFile&) = delete;

  int Open(const WCHAR* szDirectory, const WCHAR* szFileName, int nMode);
  // Opens nSize bytes at pData for reading, as if they were a file's: the reads take them
  // as they stand (they must stay until Close). Always 0.
  int OpenBytes(const void* pData, std::size_t nSize);
  // Opens *pText for writing: the lines are appended to it. Always 0.
  int OpenText(std::string* pText);
  int Close();
  int ReadLine();
  int FindBlockStart();
  int ReadBlockItem();
  int WriteBlockStart();
  int WriteItem();
  int WriteBlockEnd();

  std::int32_t m_nLineType;
  char m_szKeyword[SETUP_WORD_CHARS + 1];
  char m_szValue[SETUP_WORD_CHARS + 1];
  char m_szComment[SETUP_COMMENT_CHARS + 1];
  MVFILE m_hFile;
  char m_szError[MV_MSG_LEN];

 private:
  int NextByte(unsigned char* pbyByte);
  int Write(const char* szText, std::size_t nLength);
  int Commit();
  void Discard();
  int OpenFailed(const char* szPath, int nError);

  // Reads come from a small buffer so a large file is not read one system call per byte;
  // the bytes of OpenBytes are that buffer, whole, with no file behind it.
  static constexpr std::size_t READ_BUFFER_BYTES = 4096;
  unsigned char m_byBuffer[READ_BUFFER_BYTES];
  const unsigned char* m_pbyRead;
  std::size_t m_nBufferLength;
  std::size_t m_nBufferPos;

  // A file opened for writing is written as a replacement of the target (a temporary
  // beside it, see MVBeginReplacement) that Close puts in its place only when every write
  // succeeded, so a failed or interrupted save never leaves a partial file under the
  // target's name, and the target keeps its permissions and its symbolic link.
  static constexpr std::size_t PATH_CHARS = 260;  // 259 and the terminator
  bool m_bWriteFailed;
  std::string* m_pWriteText;  // the text of OpenText, null on the file road
  WCHAR m_szPath[PATH_CHARS];
  MVReplacement m_replacement;
};

}  // namespace mvdh
