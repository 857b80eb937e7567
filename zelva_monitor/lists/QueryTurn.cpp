// The interface's queries take turns off the window's thread: one waits at a time, and what is
// asked meanwhile is owed until it has its answer.
#include <X11/cursorfont.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Lists.h"
#include "api/zvapi.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "xzelva.h"

namespace {
int query_depth = 0;
Cursor watch_cursor = 0;

// The main window and every window made since, under the cursor given (0: the parent's again).
void cursor_on_shells(Cursor c) {
    if (!toplevel || !XtIsRealized(toplevel)) return;
    std::vector<Widget> shells = tkAllShells();
    shells.push_back(toplevel);
    for (Widget w : shells) {
        if (!XtIsRealized(w)) continue;
        if (c)
            XDefineCursor(XtDisplay(w), XtWindow(w), c);
        else
            XUndefineCursor(XtDisplay(w), XtWindow(w));
    }
    XFlush(XtDisplay(toplevel));
}
}  // namespace

QueryWait::QueryWait() {
    if (app_data.XCluster && *app_data.XCluster) {
        const char *v = getenv("ZV_CLUSTER_LIST");
        if (!v || strcmp(v, app_data.XCluster) != 0) {
            had_ = v != nullptr;
            old_ = v ? v : "";
            setenv("ZV_CLUSTER_LIST", app_data.XCluster, 1);
            set_ = true;
        }
    }
    if (query_depth++ == 0) {
        if (!watch_cursor && toplevel && XtIsRealized(toplevel))
            watch_cursor = XCreateFontCursor(XtDisplay(toplevel), XC_watch);
        if (watch_cursor) cursor_on_shells(watch_cursor);
    }
}

QueryWait::~QueryWait() {
    if (set_) {
        if (had_)
            setenv("ZV_CLUSTER_LIST", old_.c_str(), 1);
        else
            unsetenv("ZV_CLUSTER_LIST");
    }
    if (--query_depth == 0 && watch_cursor) cursor_on_shells(0);
}

bool QueryWait::busy() { return query_depth > 0; }

namespace {
// One request of the library at a time.
std::mutex query_turn;
// On the window's thread only: a query's answer is waited for, and what was asked meanwhile, in
// the order asked, each once.
bool query_waiting = false;
std::vector<std::pair<std::string, std::function<void()>>> owed_items;

bool is_owed(const std::string &name) {
    return std::any_of(owed_items.begin(), owed_items.end(), [&](const auto &i) { return i.first == name; });
}

struct OffThreadQuery {
    void *q;
    int daemon;
    char *host;
    int *count;
    int *err;
    void *answer = nullptr;
    std::atomic<bool> done{false};
    int wake = -1;
};

void woken(XtPointer, int *fd, XtInputId *) {
    char b[16];
    while (read(*fd, b, sizeof b) > 0) {
    }
}

// Each owed item in turn, while no query waits: one that queries waits for its own answer here
// (the window goes on meanwhile), and what it owes in turn is paid after it.
void pay_owed(XtPointer, XtIntervalId *) {
    while (!query_waiting && !owed_items.empty()) {
        std::function<void()> run = std::move(owed_items.front().second);
        owed_items.erase(owed_items.begin());
        run();
    }
}

bool owe(const std::string &name, std::function<void()> run) {
    if (!query_waiting) return false;
    if (!is_owed(name)) owed_items.emplace_back(name, std::move(run));
    return true;
}
}  // namespace

bool QueryWait::waiting() { return query_waiting; }

bool owe_refresh(OwedRefresh which) {
    static const char *const names[] = {"jobs", "hosts", "all"};
    if (!query_waiting) return false;
    // A refresh of both lists owed covers either one.
    if (is_owed("all")) return true;
    if (which == OWED_ALL) {
        owed_items.erase(
            std::remove_if(owed_items.begin(), owed_items.end(),
                           [](const auto &i) { return i.first == "jobs" || i.first == "hosts"; }),
            owed_items.end());
    }
    void (*refresh)() = which == OWED_JOBS    ? JobRefreshNow
                        : which == OWED_HOSTS ? HostRefreshNow
                                              : RefreshAllNow;
    return owe(names[which], refresh);
}

bool owe_action(const std::string &name, std::function<void()> run) {
    if (!owe(name, std::move(run))) return false;
    xzelva_dprintf(0x83, 0, 0, "xzelva: a query is under way: %s follows once it is answered.\n",
                   name.c_str());
    return true;
}

void *gui_get_objs(void *q, int daemon, char *host, int *count, int *err) {
    if (!ApiProcess::theApiProcess) ApiProcess::create(1);
    // Asked from a click during another's wait: never run on the window's thread, where it would
    // wait behind that one's turn and then for its own with the window frozen.
    if (query_waiting) {
        xzelva_dprintf(0x83, 0, 0, "xzelva: a query is under way: this one is not asked now.\n");
        if (count) *count = 0;
        if (err) *err = QueryWait::UNDER_WAY;
        return nullptr;
    }
    int fds[2] = {-1, -1};
    // No window to keep going (the interface's tests without a display): here, in turn.
    if (!AppContext || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::lock_guard<std::mutex> g(query_turn);
        return zv_get_objs(q, daemon, host, count, err);
    }
    auto call = std::make_shared<OffThreadQuery>();
    call->q = q;
    call->daemon = daemon;
    call->host = host;
    call->count = count;
    call->err = err;
    call->wake = fds[1];
    std::thread t;
    try {
        t = std::thread([call] {
            {
                std::lock_guard<std::mutex> g(query_turn);
                call->answer = zv_get_objs(call->q, call->daemon, call->host, call->count, call->err);
            }
            call->done = true;
            char c = 1;
            while (write(call->wake, &c, 1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error &) {
        close(fds[0]);
        close(fds[1]);
        std::lock_guard<std::mutex> g(query_turn);
        return zv_get_objs(q, daemon, host, count, err);
    }
    query_waiting = true;
    XtInputId in =
        XtAppAddInput(AppContext, fds[0], reinterpret_cast<XtPointer>(XtInputReadMask), woken, nullptr);
    // The query's own bound ends the wait; the window's events are taken meanwhile.
    while (!call->done) XtAppProcessEvent(AppContext, XtIMAll);
    t.join();
    XtRemoveInput(in);
    close(fds[0]);
    close(fds[1]);
    query_waiting = false;
    if (!owed_items.empty()) XtAppAddTimeOut(AppContext, 0, pay_owed, nullptr);
    return call->answer;
}
