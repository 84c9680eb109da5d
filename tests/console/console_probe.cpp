// console_probe: a Windows test tool of scripts/console-check. Reads the
// text that a running program shows in its console window, from outside,
// so that the check sees the screen as the user does without reading
// pixels.
//
// Usage: console_probe PROGRAM.exe OUTPUT
// Writes the rows of PROGRAM's console from the top to the cursor's row,
// trailing blanks removed, LF line ends, to OUTPUT. Exit status 0 when
// written, 3 when no process of that name runs, 2 on any other failure.
#include <windows.h>
// tlhelp32.h takes its types from windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The id of a running process whose executable is named `name`, or 0.
DWORD findProcess(const std::wstring& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, name.c_str()) == 0) {
      found = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: console_probe PROGRAM.exe OUTPUT\n", stderr);
    return 2;
  }
  std::string narrow = argv[1];
  std::wstring name(narrow.begin(), narrow.end());
  DWORD process = findProcess(name);
  if (process == 0) return 3;

  FreeConsole();
  if (!AttachConsole(process)) return findProcess(name) == 0 ? 3 : 2;
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(screen, &info)) {
    return 2;
  }
  std::string text;
  std::vector<char> row(static_cast<std::size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterA(screen, row.data(),
                                     static_cast<DWORD>(row.size()),
                                     COORD{0, y}, &got)) {
      return 2;
    }
    std::string line(row.data(), got);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  FreeConsole();

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 2;
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written ? 0 : 2;
}
