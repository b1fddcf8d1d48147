#pragma once
// Helpers shared by every suite.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::test {

// A fresh OSTREL_HOME (and USERPROFILE) for the lifetime of the object; removed afterwards.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::string m_oldHome, m_oldProfile;
    bool m_hadHome = false, m_hadProfile = false;
};

// Polls cond (pumping sent messages on this thread) until it holds or the real-time deadline
// passes; returns the last value of cond.
bool WaitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A file's bytes exactly as they are (binary: no line-ending translation); empty when it cannot be
// read.
std::string ReadFileBytes(const std::filesystem::path& path);

// The arm positions a simulated installation is given, written to the registry (its rinse
// stations and injection ports lie on plates 1,1 and 2,1 of the built-in microtiter bed).
void PlaceStationsAsTheSimulatorDoes();
// Replaces a file's content with exactly these bytes.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ostrel::test
