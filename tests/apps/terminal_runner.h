#pragma once
// Runs the real ostrel program on a pseudo-terminal, as a person at a terminal would: the child
// is a session leader whose standard input, output and error are the terminal, so it sees a
// terminal on stdin, the line discipline echoes what is typed, and a typed Ctrl-C (0x03) sends
// SIGINT. Output of both streams arrives together, as on a screen.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ostrel::test {

// How a terminal child ended. Compared with a number it is equal only to a program's own exit
// code: a child the default action of SIGINT killed is not "exit 130", though a shell shows both
// as 130.
struct TerminalExit {
    int code = -1;          // exit status when it exited
    int signal = 0;         // the signal that killed it, 0 when it exited
    bool timedOut = false;  // still running at the deadline (then killed)

    static TerminalExit ExitedWith(int code) { return {code, 0, false}; }
    static TerminalExit KilledBy(int signal) { return {-1, signal, false}; }
    static TerminalExit TimedOut() { return {-1, SIGKILL, true}; }

    bool Exited() const { return signal == 0 && code >= 0; }

    friend bool operator==(const TerminalExit& end, int exitCode) {
        return end.Exited() && end.code == exitCode;
    }
    friend std::ostream& operator<<(std::ostream& out, const TerminalExit& end) {
        if (end.timedOut) return out << "still running at the deadline (killed)";
        if (end.signal != 0)
            return out << "killed by signal " << end.signal << " (" << ::strsignal(end.signal) << ")";
        if (end.code < 0) return out << "not started or not reaped";
        return out << "exit " << end.code;
    }
};

class TerminalProcess {
  public:
    // holdOutput: the screen is held (Ctrl-S) before the child starts, so that its first write to
    // the terminal waits (until Ctrl-Q, or a Ctrl-C, which restarts the output).
    TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& home,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60), bool holdOutput = false)
        : m_deadline(std::chrono::steady_clock::now() + deadline) {
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name != "OSTREL_HOME" && name != "USERPROFILE") envStore.push_back(entry);
        }
        envStore.push_back("OSTREL_HOME=" + home.string());
        envStore.push_back("USERPROFILE=" + home.string());
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = home.string();

        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            m_startError = std::string("pseudo-terminal: ") + std::strerror(errno);
            return;
        }
        const char* slaveName = ::ptsname(m_master);
        if (!slaveName) {
            m_startError = "pseudo-terminal: no slave name";
            return;
        }
        const std::string slave = slaveName;
        if (holdOutput && !HoldOutput(slave)) {
            m_startError = "pseudo-terminal: the output could not be held";
            return;
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            m_startError = std::string("fork: ") + std::strerror(errno);
            return;
        }
        if (m_pid == 0) {
            ::setsid();
            int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0) ::_exit(125);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, STDIN_FILENO);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            if (fd > STDERR_FILENO) ::close(fd);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~TerminalProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    const std::string& StartError() const { return m_startError; }
    // Everything shown so far.
    const std::string& Screen() const { return m_screen; }

    // Types text (a line needs its "\n"; "\x03" is Ctrl-C).
    void Type(const std::string& text) {
        if (text.find('\x03') != std::string::npos) m_lastInterrupt = std::chrono::steady_clock::now();
        size_t done = 0;
        while (done < text.size() && m_master >= 0) {
            ssize_t put = ::write(m_master, text.data() + done, text.size() - done);
            if (put > 0)
                done += static_cast<size_t>(put);
            else if (put < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }

    // Reads until the screen shows text after what was shown at the last mark (see Mark), the
    // child closes the terminal, or the time is up.
    bool WaitForText(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(30)) {
        auto until = std::min(std::chrono::steady_clock::now() + within, m_deadline);
        while (m_screen.find(text, m_mark) == std::string::npos) {
            if (!Pump(until)) break;
        }
        return m_screen.find(text, m_mark) != std::string::npos;
    }
    // Later WaitForText calls look only at what is shown from now on.
    void Mark() { m_mark = m_screen.size(); }

    // Waits until one of the child's threads sits in a write to fd (as /proc shows it), or the
    // time is up. With HoldOutput, this puts a signal at a known point: inside a write.
    bool WaitUntilWriting(int fd, std::chrono::milliseconds within = std::chrono::seconds(30)) {
        const auto until = std::min(std::chrono::steady_clock::now() + within, m_deadline);
        const std::string wanted = std::to_string(SYS_write) + " 0x" + ToHex(fd) + " ";
        const std::filesystem::path tasks = "/proc/" + std::to_string(m_pid) + "/task";
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
                std::ifstream in(task.path() / "syscall");
                std::string line;
                if (std::getline(in, line) && line.rfind(wanted, 0) == 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Reads until the child has exited (or the deadline, when it is killed) and says how it ended:
    // its exit code, or the signal that killed it, which a program that handled the signal and
    // chose exit code 128 + N does not compare equal to.
    TerminalExit Wait() {
        if (m_pid <= 0) return {};
        for (;;) {
            int status = 0;
            pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_reaped = true;
                auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (Pump(drainUntil)) {
                }
                if (WIFEXITED(status)) return TerminalExit::ExitedWith(WEXITSTATUS(status));
                if (WIFSIGNALED(status)) return TerminalExit::KilledBy(WTERMSIG(status));
                return {};
            }
            if (got < 0) return {};
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer's runtime can lose a signal that lands just as a blocking call
            // starts (the program's handler never runs; seen with GCC 12's runtime): a Ctrl-C the
            // child has not acted on within a few seconds is typed again. The default and
            // AddressSanitizer builds hold the program to the first one.
            if (m_lastInterrupt &&
                std::chrono::steady_clock::now() - *m_lastInterrupt > std::chrono::seconds(3))
                Type("\x03");
#endif
            if (std::chrono::steady_clock::now() >= m_deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_reaped = true;
                return TerminalExit::TimedOut();
            }
            Pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        }
    }

  private:
    // Types Ctrl-S and waits until the terminal has taken it: a write that must not wait (from a
    // descriptor of our own) is refused then. A byte that still went out is read back, unshown.
    bool HoldOutput(const std::string& slave) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        Type("\x13");
        bool held = false;
        const auto until = std::min(std::chrono::steady_clock::now() + std::chrono::seconds(30), m_deadline);
        while (!held && std::chrono::steady_clock::now() < until) {
            const char probe = '\0';
            const ssize_t put = ::write(fd, &probe, 1);
            if (put < 0 && errno == EAGAIN) {
                held = true;
                break;
            }
            if (put == 1) {  // not yet held: take the probe back off the screen
                pollfd in{m_master, POLLIN, 0};
                char buf[64];
                if (::poll(&in, 1, 100) > 0) (void)::read(m_master, buf, sizeof buf);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        return held;
    }

    static std::string ToHex(int value) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    // One read of the terminal; false once it is closed or the time is up.
    bool Pump(std::chrono::steady_clock::time_point until) {
        if (m_master < 0) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        pollfd fd{m_master, POLLIN, 0};
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        int ready = ::poll(&fd, 1, static_cast<int>(ms));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) return std::chrono::steady_clock::now() < until;
        char buf[4096];
        ssize_t got = ::read(m_master, buf, sizeof buf);
        if (got > 0) {
            m_screen.append(buf, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        return false;  // EIO: the child closed the terminal
    }

    std::chrono::steady_clock::time_point m_deadline;
    std::optional<std::chrono::steady_clock::time_point> m_lastInterrupt;  // the last Ctrl-C typed
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_master = -1;
    std::string m_screen;
    size_t m_mark = 0;
    std::string m_startError;
};

}  // namespace ostrel::test
