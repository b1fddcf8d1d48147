#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/wait_internal.h"
#include "platform/wake_signal.h"

namespace ostrel::platform {

using SteadyClock = std::chrono::steady_clock;

namespace detail {

// A message sent from another thread, waiting for the owner thread to handle it.
struct SentItem {
    HWND hwnd = nullptr;
    std::function<LRESULT()> call;  // run on the owner thread while the window exists
    LRESULT result = 0;
    // Set after result; the sender reads result once it has seen done, so it gets the finished
    // value.
    std::atomic<bool> done{false};
    // Shared, so that Complete can still lock and signal this queue if the sender has left its
    // wait through an exception.
    std::shared_ptr<ThreadQueue> sender;
};

// Nothing is queued when a timer falls due: TakeLocked builds the WM_TIMER on demand, so late
// ticks do not pile up.
struct Timer {
    HWND hwnd;
    uintptr_t id;
    SteadyClock::duration interval;
    SteadyClock::time_point due;
};

// One per thread: sent messages, posted messages, timers and the quit request of that thread.
struct ThreadQueue : std::enable_shared_from_this<ThreadQueue> {
    std::mutex mutex;
    // Signalled whenever something this thread may wait for has changed: a condition it waits
    // on, a message sent or posted to it, a timer set. The thread waits on it with no lock held.
    WakeSignal signal;
    bool alive = true;  // false once the thread has ended
    std::deque<std::shared_ptr<SentItem>> sent;
    std::deque<MSG> posted;
    std::vector<Timer> timers;
    // A flag rather than a queue entry, so messages posted after PostQuitMessage are still
    // delivered before the quit.
    bool quit = false;
    int quitCode = 0;
    // Atomic because the count is read without the mutex and because another thread lowers it when
    // it destroys a window of an ended thread.
    std::atomic<int> windows{0};
    // Taken from the constructing thread, so a queue must be created on the thread it serves.
    std::thread::id thread = std::this_thread::get_id();
};

}  // namespace detail

namespace {

using detail::SentItem;
using detail::ThreadQueue;

struct WindowRecord {
    CWnd* wnd = nullptr;
    // Keeps the queue object valid after its thread has ended, so that senders can still lock it
    // and find alive false.
    std::shared_ptr<ThreadQueue> owner;
    std::string className;
    std::string title;
    // Set once under windowsMutex. A second destroy, even one made from a WM_DESTROY handler, sees
    // it and returns false.
    bool destroying = false;
};

// Process-wide state. Created on first use (window messages are registered during static
// initialisation) and never destroyed, so threads still running at exit find it intact.
struct Globals {
    std::mutex windowsMutex;  // taken before any queue mutex
    std::map<uintptr_t, WindowRecord> windows;
    uintptr_t nextHandle = 0x10010;

    std::mutex threadsMutex;
    // Weak, so the table does not prolong the life of a queue whose thread has ended.
    std::unordered_map<std::thread::id, std::weak_ptr<ThreadQueue>> threads;

    std::mutex messagesMutex;
    std::map<std::string, UINT> messages;
    UINT nextMessage = 0xC000;
};

Globals& G() {
    static Globals* globals = new Globals;
    return *globals;
}

uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

void Complete(SentItem& item, LRESULT result) {
    ThreadQueue& sender = *item.sender;
    {
        std::lock_guard lock(sender.mutex);
        item.result = result;
        item.done = true;
    }
    sender.signal.Signal();
}

// Ends a thread's queue: whatever was sent to it and not handled returns 0 to its sender.
void Shutdown(ThreadQueue& queue) {
    std::deque<std::shared_ptr<SentItem>> sent;
    {
        std::lock_guard lock(queue.mutex);
        queue.alive = false;
        sent.swap(queue.sent);
        queue.posted.clear();
        queue.timers.clear();
    }
    // Answered after the queue lock is released, because Complete locks the sender's queue.
    for (auto& item : sent) Complete(*item, 0);
    Globals& g = G();
    std::lock_guard lock(g.threadsMutex);
    auto it = g.threads.find(queue.thread);
    // Thread ids can be reused, so the entry may already belong to a newer thread's queue and is
    // removed only if it is still this one.
    if (it != g.threads.end() && it->second.lock().get() == &queue) g.threads.erase(it);
}

// As a thread_local its destructor runs at thread exit, which is what ends the queue. Windows the
// thread has not destroyed stay in the table with a dead queue, the case DestroyWindow finishes on
// the calling thread.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (queue) Shutdown(*queue);
    }
};
thread_local QueueHolder t_queue;

std::shared_ptr<ThreadQueue> CurrentQueuePtr() {
    if (!t_queue.queue) {
        auto queue = std::make_shared<ThreadQueue>();
        Globals& g = G();
        {
            std::lock_guard lock(g.threadsMutex);
            g.threads[queue->thread] = queue;
        }
        t_queue.queue = std::move(queue);
    }
    return t_queue.queue;
}

// Wakes the queue's thread; the queue's mutex must be held.
void WakeLocked(ThreadQueue& queue) {
    queue.signal.Signal();
}

// Takes one item at a time and runs it unlocked, so a handler may itself send, wait or destroy
// windows. A handler that waits pumps again from inside, so a later item can finish before an
// earlier one. The count includes items whose window had already gone.
int PumpSent(ThreadQueue& queue) {
    int handled = 0;
    while (true) {
        std::shared_ptr<SentItem> item;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.sent.empty()) break;
            item = std::move(queue.sent.front());
            queue.sent.pop_front();
        }
        LRESULT result = 0;
        // Only this thread destroys its windows, so one that exists now exists during the call.
        if (IsWindow(item->hwnd)) {
            try {
                result = item->call();
            } catch (...) {
                // The sender has no deadline and would wait forever without an answer; it gets 0
                // while the exception goes on in the owner thread.
                Complete(*item, 0);
                throw;
            }
        }
        Complete(*item, result);
        ++handled;
    }
    return handled;
}

// Runs call on the thread that owns hwnd and returns its result: at once on that thread, else
// queued to it while this thread waits (handling what is sent to its own windows meanwhile).
// 0 when the window does not exist, is destroyed before its turn or its thread has ended.
LRESULT SendCall(HWND hwnd, std::function<LRESULT()> call) {
    std::shared_ptr<ThreadQueue> me = CurrentQueuePtr();
    auto item = std::make_shared<SentItem>();
    {
        Globals& g = G();
        std::unique_lock lock(g.windowsMutex);
        auto it = g.windows.find(Key(hwnd));
        if (it == g.windows.end()) return 0;
        if (it->second.owner == me) {
            // Released first because the call looks the window up again, and this mutex is not
            // recursive.
            lock.unlock();
            return call();
        }
        ThreadQueue& owner = *it->second.owner;
        std::lock_guard ownerLock(owner.mutex);
        if (!owner.alive) return 0;
        item->hwnd = hwnd;
        item->call = std::move(call);
        item->sender = me;
        // Queued while windowsMutex is still held, so the window cannot leave the table in
        // between. An item that gets in before the removal is found by the Purge that follows it.
        owner.sent.push_back(item);
        WakeLocked(owner);
    }
    // No deadline is needed: the item is answered by PumpSent when it runs, by Purge when its
    // window goes, or by Shutdown when the owner thread ends.
    detail::WaitUntil([&] { return item->done.load(); }, std::nullopt);
    return item->result;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    // Only 0 and 0 together mean no filter; 0 to 5 is a real range that lets through messages 0 to
    // 5.
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

// A null hwnd accepts window and thread messages alike; a given hwnd leaves out thread messages,
// whose hwnd is null.
bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
    return (!hwnd || m.hwnd == hwnd) && InRange(m.message, filterMin, filterMax);
}

// Takes the next posted message that passes the filter, in the system's order: posted
// messages, then the quit request, then due timers. The queue's mutex must be held.
bool TakeLocked(ThreadQueue& queue, MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
        if (msg) *msg = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    // A call limited to one window, or to a range without WM_QUIT, does not see the quit request,
    // which stays pending for a later call.
    if (queue.quit && !hwnd && InRange(WM_QUIT, filterMin, filterMax)) {
        if (msg) *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
        if (remove) queue.quit = false;
        return true;
    }
    auto now = SteadyClock::now();
    for (auto& timer : queue.timers) {
        MSG m{timer.hwnd, WM_TIMER, timer.id, 0};
        if (timer.due > now || !Matches(m, hwnd, filterMin, filterMax)) continue;
        if (msg) *msg = m;
        // Counted from now, not from the missed due time, so lost ticks are dropped: with a 100 ms
        // interval due at 100 and taken at 350, one WM_TIMER comes out and the next is due at 450.
        // A peek without removal leaves due alone and finds the same tick again.
        if (remove) timer.due = now + timer.interval;
        return true;
    }
    return false;
}

// Returns the earliest due time among timers the filter lets through. A filtered timer must not
// count: once overdue it would end GetMessage's wait at once, again and again, with nothing to
// return.
std::optional<SteadyClock::time_point> NextTimerLocked(const ThreadQueue& queue, HWND hwnd, UINT filterMin,
                                                       UINT filterMax) {
    std::optional<SteadyClock::time_point> next;
    for (auto& timer : queue.timers) {
        if (!Matches(MSG{timer.hwnd, WM_TIMER, timer.id, 0}, hwnd, filterMin, filterMax)) continue;
        if (!next || timer.due < *next) next = timer.due;
    }
    return next;
}

// Drops everything queued for a window that has gone; its pending senders get 0.
void Purge(ThreadQueue& queue, HWND hwnd) {
    // Collected under the lock and answered after it, since Complete locks other threads' queues.
    std::vector<std::shared_ptr<SentItem>> dropped;
    {
        std::lock_guard lock(queue.mutex);
        std::erase_if(queue.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
        std::erase_if(queue.timers, [&](const detail::Timer& t) { return t.hwnd == hwnd; });
        for (auto it = queue.sent.begin(); it != queue.sent.end();) {
            if ((*it)->hwnd == hwnd) {
                dropped.push_back(std::move(*it));
                it = queue.sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& item : dropped) Complete(*item, 0);
}

// b must not be null, so FindWindow tests its arguments first. Equal lengths are checked before
// the loop, which keeps a[i] in range.
bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Queues a message to the thread that owns hwnd (under the windows lock).
template <class Fn>
bool WithOwnerQueue(HWND hwnd, Fn fn) {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end()) return false;
    ThreadQueue& owner = *it->second.owner;
    std::lock_guard ownerLock(owner.mutex);
    if (!owner.alive) return false;
    // fn runs with windowsMutex and the owner's mutex held, so it must touch nothing but the
    // queue; a window lookup here would deadlock. When it returns false the owner is not woken.
    bool ok = fn(owner);
    if (ok) WakeLocked(owner);
    return ok;
}

}  // namespace

// ---- waiting ----

namespace detail {

ThreadQueue& CurrentQueue() {
    return *CurrentQueuePtr();
}

void Wake(ThreadQueue& queue) {
    // No lock: the signal is the thread's own word.
    queue.signal.Signal();
}

void WakeAll(const WakeList& list) {
    for (const auto& queue : list) queue->signal.Signal();
}

void Waiters::Add(ThreadQueue* queue) {
    m_list.push_back(queue->shared_from_this());
}

void Waiters::Remove(ThreadQueue* queue) {
    auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto& q) { return q.get() == queue; });
    if (it != m_list.end()) m_list.erase(it);
}

bool WaitUntil(const std::function<bool()>& ready, Deadline deadline) {
    ThreadQueue& queue = CurrentQueue();
    while (true) {
        PumpSent(queue);
        if (ready()) return true;
        // Whatever makes ready() true, or sends to this thread, signals after its change: a
        // change since the check above ends this wait at once.
        if (!queue.signal.Wait(deadline)) return false;
    }
}

}  // namespace detail

// ---- windows ----

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_hWnd) DestroyWindow();
}

// The calling thread becomes the owner and must pump for messages sent from other threads. Returns
// false if this object already has a window; no creation message is sent.
bool CWnd::CreateEx(const std::string& className, const std::string& title) {
    if (m_hWnd) return false;
    std::shared_ptr<ThreadQueue> me = CurrentQueuePtr();
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    uintptr_t handle = g.nextHandle;
    g.nextHandle += 0x10;  // handles are never reused
    g.windows[handle] = WindowRecord{this, me, className, title, false};
    me->windows.fetch_add(1);
    m_hWnd = reinterpret_cast<HWND>(handle);
    return true;
}

bool CWnd::DestroyWindow() {
    HWND hwnd = m_hWnd;
    if (!hwnd) return false;
    std::shared_ptr<ThreadQueue> owner;
    {
        Globals& g = G();
        std::lock_guard lock(g.windowsMutex);
        auto it = g.windows.find(Key(hwnd));
        if (it == g.windows.end() || it->second.destroying) return false;
        owner = it->second.owner;
    }
    if (owner == CurrentQueuePtr()) return DestroyOnThisThread();
    // Another thread's window: its owner destroys it. When that thread has ended, nobody else
    // can, so it is done here.
    std::atomic<bool> ran{false};
    // Capturing ran by reference relies on SendCall waiting for the answer. ran tells a refused
    // destroy, which also gives 0, from a request that was not run.
    LRESULT result = SendCall(hwnd, [this, &ran]() -> LRESULT {
        ran = true;
        return DestroyOnThisThread() ? 1 : 0;
    });
    if (ran) return result != 0;
    // If the window has left the table by now, this finds no entry and returns false.
    return DestroyOnThisThread();
}

bool CWnd::DestroyOnThisThread() {
    HWND hwnd = m_hWnd;
    if (!hwnd) return false;
    std::shared_ptr<ThreadQueue> owner;
    Globals& g = G();
    {
        std::lock_guard lock(g.windowsMutex);
        auto it = g.windows.find(Key(hwnd));
        if (it == g.windows.end() || it->second.destroying) return false;
        it->second.destroying = true;
        owner = it->second.owner;
    }
    // The window is still in the table during both messages, so handlers can use its handle, title
    // and class name; FindWindow already skips it.
    WindowProc(WM_DESTROY, 0, 0);
    WindowProc(WM_NCDESTROY, 0, 0);
    {
        std::lock_guard lock(g.windowsMutex);
        // Removed before the purge: from here nothing new can be queued for the handle, so Purge
        // sees whatever is left.
        g.windows.erase(Key(hwnd));
    }
    Purge(*owner, hwnd);
    owner->windows.fetch_sub(1);
    // Cleared before PostNcDestroy, so that a delete made there does not start a second destroy
    // from the destructor.
    m_hWnd = nullptr;
    PostNcDestroy();  // may delete this
    return true;
}

std::string CWnd::GetClassName() const {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(m_hWnd));
    return it == g.windows.end() ? std::string() : it->second.className;
}

std::string CWnd::GetWindowText() const {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(m_hWnd));
    return it == g.windows.end() ? std::string() : it->second.title;
}

// Changes the table entry directly; no message is sent, so WindowProc does not hear of it.
void CWnd::SetWindowText(const std::string& title) {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(m_hWnd));
    if (it != g.windows.end()) it->second.title = title;
}

// Gives the default thread id, which stands for no thread, when there is no window.
std::thread::id CWnd::OwnerThread() const {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(m_hWnd));
    return it == g.windows.end() ? std::thread::id() : it->second.owner->thread;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return platform::SendMessage(m_hWnd, message, wParam, lParam);
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The null check matters: the free PostMessage treats a null handle as a message to the
    // calling thread itself.
    return m_hWnd && platform::PostMessage(m_hWnd, message, wParam, lParam);
}

uintptr_t CWnd::SetTimer(uintptr_t id, uint32_t elapseMs) {
    return platform::SetTimer(m_hWnd, id, elapseMs);
}

bool CWnd::KillTimer(uintptr_t id) {
    return platform::KillTimer(m_hWnd, id);
}

// The lock covers the lookup, not the later use of the pointer. SendMessage therefore calls this
// on the owner thread, which is the one that destroys the window while it lives.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    auto it = g.windows.find(Key(hwnd));
    return it == g.windows.end() ? nullptr : it->second.wnd;
}

LRESULT CWnd::WindowProc(UINT, WPARAM, LPARAM) {
    return 0;
}

// Still true while WM_DESTROY and WM_NCDESTROY are handled, since the entry is removed after them.
bool IsWindow(HWND hwnd) {
    if (!hwnd) return false;
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    return g.windows.count(Key(hwnd)) != 0;
}

// A null class name or title matches everything. The map is ordered by handle and handles only
// grow, so the oldest matching window is returned.
HWND FindWindow(const char* className, const char* title) {
    Globals& g = G();
    std::lock_guard lock(g.windowsMutex);
    for (auto& [handle, record] : g.windows) {
        if (record.destroying) continue;
        if (className && !EqualNoCase(record.className, className)) continue;
        if (title && !EqualNoCase(record.title, title)) continue;
        return reinterpret_cast<HWND>(handle);
    }
    return nullptr;
}

// Names are compared without case: if \"Foo\" is the first name it gets 0xC000, \"foo\" then gets
// 0xC000 too, and the next new name 0xC001. An empty name gives 0.
UINT RegisterWindowMessage(const std::string& name) {
    if (name.empty()) return 0;
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Globals& g = G();
    std::lock_guard lock(g.messagesMutex);
    auto [it, added] = g.messages.emplace(key, g.nextMessage);
    if (added) ++g.nextMessage;
    return it->second;
}

// ---- messages ----

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendCall(hwnd, [hwnd, message, wParam, lParam]() -> LRESULT {
        // Looked up when the call runs, not when it was sent, because the window may have gone in
        // the meantime.
        CWnd* wnd = CWnd::FromHandle(hwnd);
        return wnd ? wnd->WindowProc(message, wParam, lParam) : 0;
    });
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return PostThreadMessage(std::this_thread::get_id(), message, wParam, lParam);
    return WithOwnerQueue(hwnd, [&](ThreadQueue& owner) {
        owner.posted.push_back(MSG{hwnd, message, wParam, lParam});
        return true;
    });
}

// The handler receives the caller's own bytes, not a copy, so it must copy what it wants to keep
// after returning.
LRESULT SendDataBlock(HWND hwnd, UINT message, WPARAM wParam, uintptr_t tag, const void* data, size_t size) {
    // Lives until the handler has returned: SendMessage does not return before that.
    COPYDATASTRUCT block;
    block.dwData = tag;
    block.cbData = static_cast<uint32_t>(size);
    block.lpData = data;
    return SendMessage(hwnd, message, wParam, reinterpret_cast<LPARAM>(&block));
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
    // Zero is the failure result, so it cannot serve as a timer id.
    if (id == 0) return 0;
    auto interval = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double, std::milli>(Clock::ToRealMs(elapseMs)));
    // A zero interval would be due at every look and GetMessage would not sleep; 0 ms therefore
    // becomes 1 ms.
    interval = std::max<SteadyClock::duration>(interval, std::chrono::milliseconds(1));
    bool ok = WithOwnerQueue(hwnd, [&](ThreadQueue& owner) {
        auto due = SteadyClock::now() + interval;
        for (auto& timer : owner.timers) {
            // Setting an existing timer again changes its interval and restarts it, so one window
            // holds one timer per id.
            if (timer.hwnd == hwnd && timer.id == id) {
                timer.interval = interval;
                timer.due = due;
                return true;
            }
        }
        owner.timers.push_back(detail::Timer{hwnd, id, interval, due});
        return true;
    });
    return ok ? id : 0;
}

// Since ticks are not queued, no WM_TIMER from this timer is left to be taken afterwards. Returns
// false if none matched.
bool KillTimer(HWND hwnd, uintptr_t id) {
    return WithOwnerQueue(hwnd, [&](ThreadQueue& owner) {
        return std::erase_if(owner.timers,
                             [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; }) != 0;
    });
}

bool GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    ThreadQueue& queue = detail::CurrentQueue();
    MSG local;
    if (!msg) msg = &local;
    while (true) {
        PumpSent(queue);
        std::optional<SteadyClock::time_point> next;
        {
            std::lock_guard lock(queue.mutex);
            if (TakeLocked(queue, msg, hwnd, filterMin, filterMax, true)) return msg->message != WM_QUIT;
            next = NextTimerLocked(queue, hwnd, filterMin, filterMax);
        }
        // A message posted or sent, a timer set or a wake-up since the look above signals.
        queue.signal.Wait(next);
    }
}

// Does not wait for a message, but still runs the sent ones first. Unlike GetMessage it returns
// true for WM_QUIT, so a caller must check for it.
bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    ThreadQueue& queue = detail::CurrentQueue();
    PumpSent(queue);
    std::lock_guard lock(queue.mutex);
    return TakeLocked(queue, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

void TranslateMessage(const MSG*) {}

LRESULT DispatchMessage(const MSG* msg) {
    // Thread messages have no window and end here; a loop that expects them must handle them
    // before dispatching.
    if (!msg || !msg->hwnd) return 0;
    CWnd* wnd = CWnd::FromHandle(msg->hwnd);
    return wnd ? wnd->WindowProc(msg->message, msg->wParam, msg->lParam) : 0;
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& queue = detail::CurrentQueue();
    std::lock_guard lock(queue.mutex);
    queue.quit = true;
    queue.quitCode = exitCode;
    WakeLocked(queue);
}

bool PostThreadMessage(std::thread::id thread, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue;
    if (thread == std::this_thread::get_id()) {
        queue = CurrentQueuePtr();
    } else {
        Globals& g = G();
        std::lock_guard lock(g.threadsMutex);
        auto it = g.threads.find(thread);
        // Another thread has an entry only once it has created its queue; before that, posting to
        // it fails.
        if (it != g.threads.end()) queue = it->second.lock();
    }
    if (!queue) return false;
    std::lock_guard lock(queue->mutex);
    // A window record or a call in progress can keep the queue object after its thread has ended,
    // so holding the pointer is not enough.
    if (!queue->alive) return false;
    queue->posted.push_back(MSG{nullptr, message, wParam, lParam});
    WakeLocked(*queue);
    return true;
}

int RunMessageLoop() {
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // GetMessage has filled msg with the WM_QUIT, whose wParam carries the code:
    // PostQuitMessage(3) makes this return 3.
    return static_cast<int>(msg.wParam);
}

int PumpSentMessages() {
    return PumpSent(detail::CurrentQueue());
}

bool ThreadOwnsWindows() {
    // Reads the thread's holder directly, so that asking does not create a queue for a thread that
    // has none.
    return t_queue.queue && t_queue.queue->windows.load() > 0;
}

}  // namespace ostrel::platform
