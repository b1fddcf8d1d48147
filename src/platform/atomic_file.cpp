#include "platform/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/paths.h"

namespace ostrel::platform {
namespace fs = std::filesystem;

namespace {

// errno must still hold the error of the failed call on entry, so do no other system call in
// between.
[[noreturn]] void Fail(const std::string& what, const fs::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

FileStamp ToStamp(const struct stat& st) {
    // The cast comes before the multiplication to keep it in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Closes a descriptor on every path out of a function.
struct Fd {
    // Negative means the open failed and there is nothing to close.
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from offset 4.
// An interrupted call is simply repeated.
void WriteAll(int fd, const std::string& bytes, const fs::path& file) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write", file);
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// ---- writes kept in memory ----------------------------------------------------------------

struct DeferredWrites::State {
    std::string scope;  // absolute, normal
    Scope kind;
    bool open = true;
    struct Kept {
        std::string bytes;
        FileStamp stamp;
    };
    std::map<std::string, Kept> files;
    std::vector<std::string> order;
};

namespace {

std::mutex g_deferredMutex;
std::vector<DeferredWrites::State*> g_deferred;  // under g_deferredMutex, innermost last
std::atomic<int> g_deferredCount{0};
ino_t g_keptInode = 0;  // under g_deferredMutex: each kept content gets a stamp of its own

std::string KeyOf(const fs::path& file) {
    // The same file is looked up over and over (the registry on every read while its writes are
    // kept): each thread keeps the key of the last absolute path it asked for.
    if (file.is_absolute()) {
        thread_local std::string lastPath, lastKey;
        if (file.native() != lastPath) {
            lastKey = file.lexically_normal().string();
            lastPath = file.native();
        }
        return lastKey;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
}

bool Below(const std::string& folder, const std::string& key);

bool Covers(const DeferredWrites::State& state, const std::string& key) {
    if (state.kind == DeferredWrites::Scope::File) return key == state.scope;
    return key != state.scope && Below(state.scope, key);
}

// The kept content of key, under g_deferredMutex; nullptr when it is not kept.
const DeferredWrites::State::Kept* KeptContent(const std::string& key) {
    for (auto it = g_deferred.rbegin(); it != g_deferred.rend(); ++it) {
        auto found = (*it)->files.find(key);
        if (found != (*it)->files.end()) return &found->second;
    }
    return nullptr;
}

FileStamp WriteNow(const fs::path& file, const std::string& bytes);

std::mutex g_privateMutex;
std::vector<std::string> g_private;  // under g_privateMutex
std::atomic<int> g_privateCount{0};

bool Below(const std::string& folder, const std::string& key) {
    if (key == folder) return true;
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
           (folder.back() == '/' || key[folder.size()] == '/');
}

}  // namespace

PrivateFolder::PrivateFolder(const fs::path& folder) : m_folder(KeyOf(folder)) {
    std::lock_guard lock(g_privateMutex);
    g_private.push_back(m_folder);
    g_privateCount.fetch_add(1);
}

PrivateFolder::~PrivateFolder() {
    std::lock_guard lock(g_privateMutex);
    g_private.erase(std::find(g_private.begin(), g_private.end(), m_folder));
    g_privateCount.fetch_sub(1);
}

bool PrivateFolder::Contains(const fs::path& path) {
    if (g_privateCount.load() == 0) return false;
    const std::string key = KeyOf(path);
    std::lock_guard lock(g_privateMutex);
    return std::any_of(g_private.begin(), g_private.end(),
                       [&](const std::string& f) { return Below(f, key); });
}

DeferredWrites::DeferredWrites(const fs::path& scope, Scope kind)
    : m_state(new State{KeyOf(scope), kind, true, {}, {}}) {
    std::lock_guard lock(g_deferredMutex);
    g_deferred.push_back(m_state);
    g_deferredCount.fetch_add(1);
}

DeferredWrites::~DeferredWrites() {
    {
        std::lock_guard lock(g_deferredMutex);
        if (m_state->open) {
            g_deferred.erase(std::find(g_deferred.begin(), g_deferred.end(), m_state));
            g_deferredCount.fetch_sub(1);
        }
    }
    delete m_state;
}

std::vector<fs::path> DeferredWrites::Files() const {
    std::lock_guard lock(g_deferredMutex);
    return {m_state->order.begin(), m_state->order.end()};
}

void DeferredWrites::Commit() {
    std::optional<std::system_error> first;
    std::map<std::string, ino_t> written;  // the kept content each file was written with
    while (true) {
        // Readers see the kept content until the file on disk holds it; a file replaced again
        // while the others were written is written once more.
        std::vector<std::pair<std::string, std::string>> writes;
        {
            std::lock_guard lock(g_deferredMutex);
            if (!m_state->open) return;
            for (const std::string& key : m_state->order) {
                const State::Kept& kept = m_state->files[key];
                auto done = written.find(key);
                if (done == written.end() || done->second != kept.stamp.inode) {
                    writes.emplace_back(key, kept.bytes);
                    written[key] = kept.stamp.inode;
                }
            }
            if (writes.empty()) {
                g_deferred.erase(std::find(g_deferred.begin(), g_deferred.end(), m_state));
                g_deferredCount.fetch_sub(1);
                m_state->open = false;
                m_state->files.clear();
                break;
            }
        }
        for (const auto& [key, bytes] : writes) {
            try {
                WriteNow(key, bytes);
            } catch (const std::system_error& e) {
                if (!first) first = e;
            }
        }
    }
    if (first) throw *first;  // NOLINT(misc-throw-by-value-catch-by-reference): the first failure, kept
}

std::optional<FileStamp> StampOf(const fs::path& file) {
    if (g_deferredCount.load() > 0) {
        const std::string key = KeyOf(file);
        std::lock_guard lock(g_deferredMutex);
        if (const auto* kept = KeptContent(key)) return kept->stamp;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail("cannot stat", file);
    }
    return ToStamp(st);
}

std::optional<FileContent> ReadWholeFile(const fs::path& file, size_t maxBytes) {
    if (g_deferredCount.load() > 0) {
        const std::string key = KeyOf(file);
        std::lock_guard lock(g_deferredMutex);
        if (const auto* kept = KeptContent(key)) {
            if (kept->bytes.size() > maxBytes) {
                errno = EFBIG;
                Fail("more than " + std::to_string(maxBytes) + " bytes in", file);
            }
            return FileContent{kept->bytes, kept->stamp};
        }
    }
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        Fail("cannot open", file);
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) Fail("cannot stat", file);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throw std::system_error(errno, std::generic_category(), "not a regular file: " + file.string());
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        errno = EFBIG;
        Fail("more than " + std::to_string(maxBytes) + " bytes in", file);
    }
    FileContent content;
    content.stamp = ToStamp(st);
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot read", file);
        }
        if (n == 0) break;
        content.bytes.append(buf, static_cast<size_t>(n));
        if (content.bytes.size() > maxBytes) {  // grew while being read
            errno = EFBIG;
            Fail("more than " + std::to_string(maxBytes) + " bytes in", file);
        }
    }
    return content;
}

// ---- change watch -------------------------------------------------------------------------

namespace {

class ChangeWatch {
  public:
    static ChangeWatch& Instance() {
        static ChangeWatch* watch = [] {
            auto* w = new ChangeWatch;  // lives as long as the process; never destroyed
            ::pthread_atfork(nullptr, nullptr, [] { Instance().m_forked.store(true); });
            return w;
        }();
        return *watch;
    }

    std::optional<unsigned long long> Generation(const fs::path& file) {
        std::lock_guard lock(m_mutex);
        if (m_forked.exchange(false)) {
            // A child shares its parent's inotify instance: reading it would take the parent's
            // events away. It starts one of its own.
            if (m_fd >= 0) ::close(m_fd);
            m_fd = -1;
            m_folders.clear();
            m_byWd.clear();
        }
        if (m_fd < 0) {
            m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_fd < 0) return std::nullopt;
        }
        Drain();
        const std::string folder = file.has_parent_path() ? file.parent_path().string() : std::string(".");
        const std::string name = file.filename().string();
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            int wd = ::inotify_add_watch(m_fd, folder.c_str(),
                                         IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                             IN_ONLYDIR);
            if (wd < 0) return std::nullopt;
            // The same folder by another name shares the watch; a new watch starts a new era.
            auto known = m_byWd.find(wd);
            if (known == m_byWd.end()) known = m_byWd.emplace(wd, Folder{}).first;
            known->second.era = ++m_sequence;
            known->second.names.push_back(folder);
            it = m_folders.emplace(folder, wd).first;
        }
        auto wd = m_byWd.find(it->second);
        if (wd == m_byWd.end()) return std::nullopt;  // cannot happen: dropped together
        Folder& f = wd->second;
        auto [entry, added] = f.files.try_emplace(name, 0ULL);
        (void)added;
        return std::max({m_overflow, f.era, entry->second});
    }

  private:
    struct Folder {
        unsigned long long era = 0;                       // when watched, or last moved away
        std::map<std::string, unsigned long long> files;  // name -> sequence of its last event
        std::vector<std::string> names;                   // the folder names that use this watch
    };

    void Drain() {
        alignas(struct inotify_event) char buf[16384];
        while (true) {
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;  // EAGAIN: nothing more
            }
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    m_overflow = ++m_sequence;
                    continue;
                }
                auto folder = m_byWd.find(ev->wd);
                if (folder == m_byWd.end()) continue;
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    // The folder is gone from its path: every file in it may be another now; the
                    // next question watches whatever has the path then.
                    m_overflow = std::max(m_overflow, ++m_sequence);
                    for (const std::string& name : folder->second.names) m_folders.erase(name);
                    if (ev->mask & IN_IGNORED) {
                        m_byWd.erase(folder);
                    } else {
                        ::inotify_rm_watch(m_fd, ev->wd);
                        folder->second.names.clear();
                    }
                    continue;
                }
                if (ev->len == 0) continue;
                auto file = folder->second.files.find(ev->name);
                if (file != folder->second.files.end()) file->second = ++m_sequence;
            }
        }
    }

    std::mutex m_mutex;
    std::atomic<bool> m_forked{false};
    int m_fd = -1;                         // under m_mutex
    std::map<std::string, int> m_folders;  // folder name -> watch
    std::map<int, Folder> m_byWd;          // watch -> what it tells
    unsigned long long m_sequence = 0;
    unsigned long long m_overflow = 0;  // events may have been lost up to here
};

}  // namespace

std::optional<unsigned long long> ChangeGeneration(const fs::path& file) {
    if (g_deferredCount.load() > 0) {
        const std::string key = KeyOf(file);
        std::lock_guard lock(g_deferredMutex);
        if (KeptContent(key)) return std::nullopt;
        for (const DeferredWrites::State* state : g_deferred)
            if (Covers(*state, key)) return std::nullopt;
    }
    return ChangeWatch::Instance().Generation(file);
}

FileLock::FileLock(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    // The folder is made once in a process; one removed since is made again when the lock
    // file cannot be opened for want of it.
    if (lock.has_parent_path() && !Paths::EnsureFolder(lock.parent_path()))
        fs::create_directories(lock.parent_path());
    m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0 && errno == ENOENT && lock.has_parent_path()) {
        fs::create_directories(lock.parent_path());
        m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (m_fd < 0) Fail("cannot open lock file", lock);
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ::close(m_fd);
            errno = err;
            Fail("cannot lock", lock);
        }
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

FileStamp ReplaceFile(const fs::path& file, const std::string& bytes) {
    if (g_deferredCount.load() > 0) {
        const std::string key = KeyOf(file);
        std::lock_guard lock(g_deferredMutex);
        for (auto it = g_deferred.rbegin(); it != g_deferred.rend(); ++it) {
            DeferredWrites::State& state = **it;
            if (!Covers(state, key)) continue;
            // An outer scope's older copy of the file is not the file any more.
            for (DeferredWrites::State* other : g_deferred) {
                if (other == &state || !other->files.erase(key)) continue;
                other->order.erase(std::find(other->order.begin(), other->order.end(), key));
            }
            auto [at, added] = state.files.try_emplace(key);
            if (added) state.order.push_back(key);
            at->second.bytes = bytes;
            at->second.stamp = FileStamp{0, ++g_keptInode, static_cast<off_t>(bytes.size()),
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count(),
                                         true};
            return at->second.stamp;
        }
    }
    return WriteNow(file, bytes);
}

namespace {

FileStamp WriteNow(const fs::path& file, const std::string& bytes) {
    // What no one else reads and nothing needs after a crash is not worth waiting on the disk for.
    const bool durable = !PrivateFolder::Contains(file);
    fs::path temp = file;
    temp += ".tmp";
    fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder);
    struct stat st {};
    {
        Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (out.fd < 0) Fail("cannot create", temp);
        WriteAll(out.fd, bytes, temp);
        if (durable && ::fsync(out.fd) != 0) Fail("cannot flush", temp);
        if (::fstat(out.fd, &st) != 0) Fail("cannot stat", temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) Fail("cannot replace", file);
    if (durable) {
        Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir.fd >= 0) ::fsync(dir.fd);  // makes the rename itself durable; best effort
    }
    return ToStamp(st);
}

}  // namespace

}  // namespace ostrel::platform
