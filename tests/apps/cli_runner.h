#pragma once
// Runs the real ostrel program as a child process for the command-line suites: arguments passed
// straight to execve (no shell), its own OSTREL_HOME and USERPROFILE, optional text on stdin,
// stdout and stderr captured apart, and a real-time deadline after which the child is killed so
// that a hanging command fails its test instead of the whole suite.
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ostrel::test {

#ifdef OSTREL_BIN
inline const char* kOstrelBin = OSTREL_BIN;
#endif
#ifdef OSTREL_SOURCE_DIR
inline std::filesystem::path SourceDir() {
    return OSTREL_SOURCE_DIR;
}
inline std::string ExampleFile(const std::string& relative) {
    return (SourceDir() / "examples" / relative).string();
}
#endif

struct CliOptions {
    std::filesystem::path home;        // OSTREL_HOME and USERPROFILE of the child; required
    std::string input;                 // written to stdin, which is then closed (EOF)
    bool holdInput = false;            // stdin stays open after the input (a pipe nobody closes)
    std::filesystem::path workingDir;  // empty: the test's own
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
    std::vector<std::pair<std::string, std::string>> env;  // extra variables (override)
};

struct CliResult {
    int exitCode = -1;  // exit status, or 128 + signal when killed by one
    bool timedOut = false;
    std::string out, err;
    std::string Both() const { return out + err; }
};

// A running ostrel. The destructor kills and reaps a child that is still running.
class CliProcess {
  public:
    CliProcess(const std::string& program, const std::vector<std::string>& args, CliOptions options)
        : m_options(std::move(options)), m_start(std::chrono::steady_clock::now()) {
        std::signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input must not kill us

        // Everything the child needs is built before fork: only async-signal-safe calls after it.
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        auto overridden = [&](const std::string& entry) {
            auto eq = entry.find('=');
            std::string name = entry.substr(0, eq);
            if (name == "OSTREL_HOME" || name == "USERPROFILE") return true;
            for (const auto& [k, v] : m_options.env)
                if (k == name) return true;
            return false;
        };
        for (char** e = environ; e && *e; ++e)
            if (!overridden(*e)) envStore.emplace_back(*e);
        envStore.push_back("OSTREL_HOME=" + m_options.home.string());
        envStore.push_back("USERPROFILE=" + m_options.home.string());
        for (const auto& [k, v] : m_options.env) envStore.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = m_options.workingDir.string();

        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            m_startError = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            m_startError = std::string("fork: ") + std::strerror(errno);
            return;
        }
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        ::fcntl(m_in, F_SETFL, O_NONBLOCK);
        if (m_options.input.empty() && !m_options.holdInput) CloseInput();
    }

    ~CliProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        CloseFd(m_in);
        CloseFd(m_out);
        CloseFd(m_err);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    const std::string& StartError() const { return m_startError; }
    // Stops reading the child's standard output, as a pager that quits does: its next write
    // there fails with a broken pipe.
    void CloseOutput() { CloseFd(m_out); }
    const std::string& Out() const { return m_result.out; }
    const std::string& Err() const { return m_result.err; }

    // Reads until stdout holds text, the child closes its output, or the deadline passes.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds within) {
        auto until = std::min(std::chrono::steady_clock::now() + within, Deadline());
        while (m_result.out.find(text) == std::string::npos) {
            if (!Pump(until)) break;
        }
        return m_result.out.find(text) != std::string::npos;
    }

    void Signal(int sig) {
        if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
    }

    // Feeds the input, reads everything until the child has exited, kills it at the deadline.
    CliResult Wait() {
        if (m_pid <= 0) {
            m_result.err = m_startError;
            return m_result;
        }
        while (Pump(Deadline())) {
        }
        if (m_out >= 0 || m_err >= 0 || !Reap(Deadline())) {
            m_result.timedOut = true;
            ::kill(m_pid, SIGKILL);
            Reap(std::chrono::steady_clock::now() + std::chrono::seconds(10));
            while (Pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
            }
        }
        return m_result;
    }

  private:
    std::chrono::steady_clock::time_point Deadline() const { return m_start + m_options.deadline; }

    static void CloseFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void CloseInput() { CloseFd(m_in); }

    // One round of poll: false once both outputs are closed or the time is up.
    bool Pump(std::chrono::steady_clock::time_point until) {
        if (m_out < 0 && m_err < 0) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        pollfd fds[3];
        int n = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (m_out >= 0) fds[outIndex = n++] = {m_out, POLLIN, 0};
        if (m_err >= 0) fds[errIndex = n++] = {m_err, POLLIN, 0};
        if (m_in >= 0 && m_written < m_options.input.size()) fds[inIndex = n++] = {m_in, POLLOUT, 0};
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(ms));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) return std::chrono::steady_clock::now() < until;
        auto drain = [](int& fd, std::string& into) {
            char buf[4096];
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                CloseFd(fd);
        };
        if (outIndex >= 0 && fds[outIndex].revents) drain(m_out, m_result.out);
        if (errIndex >= 0 && fds[errIndex].revents) drain(m_err, m_result.err);
        if (inIndex >= 0 && fds[inIndex].revents) {
            if (fds[inIndex].revents & (POLLERR | POLLHUP)) {
                CloseInput();
            } else {
                ssize_t put =
                    ::write(m_in, m_options.input.data() + m_written, m_options.input.size() - m_written);
                if (put > 0)
                    m_written += static_cast<size_t>(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR)
                    CloseInput();
                if (m_written >= m_options.input.size() && !m_options.holdInput) CloseInput();
            }
        }
        return true;
    }

    bool Reap(std::chrono::steady_clock::time_point until) {
        for (;;) {
            int status = 0;
            pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_reaped = true;
                if (WIFEXITED(status))
                    m_result.exitCode = WEXITSTATUS(status);
                else if (WIFSIGNALED(status))
                    m_result.exitCode = 128 + WTERMSIG(status);
                return true;
            }
            if (got < 0 || std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    CliOptions m_options;
    std::chrono::steady_clock::time_point m_start;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_in = -1, m_out = -1, m_err = -1;
    size_t m_written = 0;
    std::string m_startError;
    CliResult m_result;
};

#ifdef OSTREL_BIN
// Runs ostrel with args to its end (or its deadline).
inline CliResult RunOstrel(const std::vector<std::string>& args, CliOptions options) {
    CliProcess process(kOstrelBin, args, std::move(options));
    return process.Wait();
}
#endif

}  // namespace ostrel::test
