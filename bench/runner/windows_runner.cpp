// The benchmark's runner on Windows: runs programs in interleaved rounds, one process at a time,
// and records what each run cost, through the calls Windows answers itself: wall time from
// QueryPerformanceCounter around the child's life, user and kernel time (GetProcessTimes),
// peak working set, peak commit and page faults (GetProcessMemoryInfo), the exit status, and
// whether standard output held exactly the expected bytes. Writes every sample as JSON, in the
// form of the measuring core on Linux (bench/benchmark/measure.py), so that one report serves both.
//
// Usage: windows_runner ORDERS EXPECTED_FILE OUTPUT_JSON [--prime KEY] KEY=COMMAND_LINE...
//   ORDERS gives each round's order, rounds apart by commas, each a digit per program run, its
//   place among the KEY=COMMAND_LINE arguments: "102,210" is two rounds, the second program
//   first in the first. The caller shuffles them (bench/benchmark/measure.py), so that no program always
//   follows the same one. With --prime, each measured run follows an unmeasured run of program
//   KEY (one of those given), which touches as much memory as the others. Exit status 0 when
//   every run wrote the expected bytes and exited 0, 1 when one did not (its sample says so),
//   2 on a usage error.
#include "platform/windows_api.hpp"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Program {
  std::string key;
  std::string commandLine;
};

struct Sample {
  double wall = 0;
  double user = 0;
  double sys = 0;
  double rssMib = 0;
  double commitMib = 0;
  unsigned long long faults = 0;
  unsigned long status = 0;
  bool ok = false;
};

constexpr double kMib = 1024.0 * 1024.0;
// How often the counters are read while the child runs. Windows keeps a finished process's
// counters for as long as a handle is open, and they are read once more then; Wine clears
// them when its process ends, so there only the last reading before the end is had.
constexpr DWORD kPollMilliseconds = 1;

double seconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<double>(value.QuadPart) / 1e7;  // 100 ns units
}

HANDLE inheritable(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                     disposition, flags, nullptr);
}

void readCounters(HANDLE process, Sample& sample) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, &counters, sizeof counters) == FALSE) return;
  sample.rssMib = std::max(sample.rssMib, static_cast<double>(counters.PeakWorkingSetSize) / kMib);
  sample.commitMib = std::max(sample.commitMib, static_cast<double>(counters.PeakPagefileUsage) / kMib);
  sample.faults = std::max<unsigned long long>(sample.faults, counters.PageFaultCount);
}

// Runs one program with standard output into a file of its own and the other streams on NUL.
Sample runOnce(const Program& program, const std::string& expected) {
  Sample sample;
  char folder[MAX_PATH + 1] = {};
  char path[MAX_PATH + 1] = {};
  if (GetTempPathA(static_cast<DWORD>(sizeof folder), folder) == 0 ||
      GetTempFileNameA(folder, "run", 0, path) == 0)
    return sample;
  HANDLE out = inheritable(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  HANDLE nul = inheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
  if (out == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    return sample;
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out;
  startup.hStdError = nul;
  PROCESS_INFORMATION child{};
  std::string commandLine = program.commandLine;  // CreateProcessA may write into it

  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &child) == FALSE) {
    std::fprintf(stderr, "windows_runner: cannot start %s (error %lu)\n", program.commandLine.c_str(),
                 GetLastError());
    CloseHandle(out);
    CloseHandle(nul);
    return sample;
  }
  while (WaitForSingleObject(child.hProcess, kPollMilliseconds) == WAIT_TIMEOUT)
    readCounters(child.hProcess, sample);
  QueryPerformanceCounter(&end);
  readCounters(child.hProcess, sample);

  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (GetProcessTimes(child.hProcess, &created, &exited, &kernel, &user) != FALSE) {
    sample.user = seconds(user);
    sample.sys = seconds(kernel);
  }
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  sample.status = status;
  sample.wall = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  std::string written;
  if (SetFilePointer(out, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr) != FALSE && got != 0)
      written.append(buffer, got);
  }
  CloseHandle(out);
  CloseHandle(nul);
  sample.ok = status == 0 && written == expected;
  return sample;
}

// A JSON string: the keys and command lines given, with what JSON must escape escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int usage() {
  std::fputs("usage: windows_runner ORDERS EXPECTED_FILE OUTPUT_JSON [--prime KEY] KEY=COMMAND_LINE...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string orders = argv[1];
  std::ifstream expectedFile(argv[2], std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(expectedFile)),
                             std::istreambuf_iterator<char>());
  const char* const outputPath = argv[3];
  std::string prime;
  std::vector<Program> programs;
  for (int i = 4; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--prime" && i + 1 < argc) {
      prime = argv[++i];
      continue;
    }
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) return usage();
    programs.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
  }
  const auto primer =
      std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.key == prime; });
  if (!expectedFile || programs.empty() || programs.size() > 10 ||
      (!prime.empty() && primer == programs.end()))
    return usage();
  std::vector<std::vector<std::size_t>> rounds(1);
  for (const char c : orders) {
    if (c == ',') {
      rounds.emplace_back();
    } else if (c >= '0' && static_cast<std::size_t>(c - '0') < programs.size()) {
      rounds.back().push_back(static_cast<std::size_t>(c - '0'));
    } else {
      return usage();
    }
  }
  if (std::any_of(rounds.begin(), rounds.end(), [](const auto& order) { return order.empty(); }))
    return usage();

  bool allOk = true;
  std::string json = "{\"rounds\": [";
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    json += r == 0 ? "\n {" : ",\n {";
    for (std::size_t n = 0; n < rounds[r].size(); ++n) {
      const Program& program = programs[rounds[r][n]];
      if (primer != programs.end()) static_cast<void>(runOnce(*primer, expected));
      const Sample s = runOnce(program, expected);
      allOk = allOk && s.ok;
      char fields[512];
      std::snprintf(
          fields, sizeof fields,
          "{\"wall\": %.9f, \"user\": %.7f, \"sys\": %.7f, \"rss_mib\": %.4f, \"commit_mib\": %.4f, "
          "\"minflt\": %llu, \"status\": %lu, \"ok\": %s}",
          s.wall, s.user, s.sys, s.rssMib, s.commitMib, s.faults, s.status, s.ok ? "true" : "false");
      json += (n == 0 ? "" : ", ") + quoted(program.key) + ": " + fields;
    }
    json += "}";
    std::fprintf(stderr, "windows_runner: round %zu of %zu\n", r + 1, rounds.size());
  }
  json += "\n]}\n";
  std::ofstream output(outputPath, std::ios::binary);
  output << json;
  output.close();
  if (!output) return 1;
  return allOk ? 0 : 1;
}
