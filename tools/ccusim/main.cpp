// ccusim: the control-unit simulator as a program (options in --help).
#include "ccusim.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"Control-unit simulator on a pseudo-terminal"};
  ccusim::Config config;
  app.add_option("--fos", config.sFosVersion, "FOS version text");
  app.add_option("--ios", config.sIosVersion, "IOS version text");
  CLI11_PARSE(app, argc, argv);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ccusim::CCcuSim sim(config);
  if (int nError = sim.Start()) {
    std::fprintf(stderr, "ccusim: cannot open a pseudo-terminal: %d\n", nError);
    return 1;
  }
  std::printf("%s\n", sim.DevicePath().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  sim.Stop();
  return 0;
}
