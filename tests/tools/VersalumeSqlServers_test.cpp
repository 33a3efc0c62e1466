// versalume-sql --list-servers against the test server: a configured
// host:port where the server answers is listed, one where nothing answers is
// not, and localhost is found through the running server process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/TestEnv.h"

namespace {

using vl::test::Env;

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(VersalumeSqlServers, ListsTheMachinesWhereAServerAnswers) {
  VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server: run scripts/test-server.sh start and source its env");
  const std::string ours = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string();
  // Port 1 on 127.0.0.2 refuses at once: configured but not listed.
  const std::string servers = Env("VL_MYSQL_HOST") + ":" + Env("VL_MYSQL_PORT") + " 127.0.0.2:1";
  const std::string out = Output("VERSALUME_SERVERS='" + servers + "' '" + ours + "' --list-servers");
  EXPECT_EQ(out, Env("VL_MYSQL_HOST") + "\nlocalhost\n");
}

}  // namespace
