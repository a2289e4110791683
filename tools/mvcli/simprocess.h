// The bundled control-unit simulator, run as a child process. It stands where a real unit
// would, at the far end of a pseudo-terminal, so the device handler meets it exactly as it
// meets a real serial port, and nothing of the simulator is linked into this program.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mvcli {

class SimulatorProcess {
 public:
  SimulatorProcess() = default;
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts the program with the arguments and reads the device path from the first line
  // of its output. Its standard error goes to sErrorFile. On failure sError says why.
  bool Start(const std::string& sProgram, const std::vector<std::string>& args,
             const std::string& sErrorFile, std::string& sError);
  const std::string& DevicePath() const { return m_sDevicePath; }
  bool Running() const { return m_pid > 0; }
  // Asks it to stop (SIGTERM), waits a few seconds, then kills it. Safe to call twice.
  void Stop();

 private:
  bool ReadFirstLine(std::string& sError);

  pid_t m_pid = -1;
  int m_nOutput = -1;
  std::string m_sDevicePath;
};

}  // namespace mvcli
