/*
 * Sends a checkpoint order for one job step to the queue daemon on the step's host and, if asked,
 * waits for the outcome. zv_ckpt first opens a listening port of its own and puts its number in
 * the order; the outcome arrives there and the command table passes it to
 * CkptOutcomeInboundTransaction. That handler and the waiting loop share one Waiting record on the
 * stack of zv_ckpt: the handler fills in the result and sets received, which ends the loop.
 */
#include "ZvCkpt.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "ApiReport.h"
#include "ApiRoute.h"
#include "ClientExchange.h"
#include "fwork/ApiProcess.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/TransListener.h"
#include "model/answer/CkptUpdateData.h"
#include "model/core/Element.h"
#include "model/request/CkptParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"
#include "util/zvids.h"

namespace {

struct Waiting {
    std::string step_id;
    ZvCkptOutcome *out;
    bool received = false;
};

// The outcome of the order. Only a daemon (root on a configured machine) may send it: the
// listener's default sender policy.
class CkptOutcomeInboundTransaction : public InboundTransAction {
public:
    CkptOutcomeInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override {
        Waiting *w = static_cast<Waiting *>(data());
        stream_->decode();
        Element *e = nullptr;
        // The record is read to its end before the kind of element is looked at, so an unexpected
        // element still counts as received, though it is not used.
        bool ok = Element::route_decode(*stream_, e) && e && stream_->skiprecord();
        CkptUpdateData *u = ok ? dynamic_cast<CkptUpdateData *>(e) : nullptr;
        // Only the first outcome for the awaited step is taken. Others are dropped and the wait
        // goes on.
        if (u && w && !w->received && u->step_id.c_str() == w->step_id) {
            w->out->event = u->event;
            w->out->rc = u->rc;
            w->out->step_id = u->step_id.c_str();
            w->out->message = u->message.c_str();
            w->received = true;
        }
        // u is the same object as e, so the texts are copied out above before this release.
        if (e) zv_release_element(e);
        return status_ = ok ? 1 : 0;
    }
};

}  // namespace

int zv_ckpt(const char *step_id, int type, int wait_seconds, ZvCkptOutcome *out) {
    ApiReport::clear();
    PROC_ID *id = step_id ? ConvertToProcId(step_id) : nullptr;
    // A job without a step number has a negative proc and is refused, as an order is for one step.
    if (!id || id->proc < 0 || !id->host || !*id->host) {
        if (id) free_proc_id(id);
        ApiReport::set(std::string("\"") + (step_id ? step_id : "") + "\" is not a step identifier.");
        return -3;
    }
    // out may be null only when nobody waits.
    if (type < 0 || type > CkptParms::ABORT || (wait_seconds >= 0 && !out)) {
        free_proc_id(id);
        ApiReport::set("The checkpoint request is not valid.");
        return -3;
    }
    std::string host = id->host;
    std::string sid =
        std::string(id->host) + "." + std::to_string(id->cluster) + "." + std::to_string(id->proc);
    free_proc_id(id);
    ApiProcess *p = ApiProcess::create(1);
    if (!p || !p->configured()) {
        ApiReport::set("The configuration could not be read.");
        return -1;
    }

    CommandTable table;
    table.registerCommand(93, "CkptUpdate", &CommandDriver<CkptOutcomeInboundTransaction>::run);
    TransListener listener(TransListener::TCP_STREAM, table);
    Waiting w{sid, out};
    listener.listenerData = &w;
    int port = -1;
    if (wait_seconds >= 0) {
        // Opened before the order is sent, because the port number travels in the order and the
        // outcome may follow at once.
        port = listener.openInet(0);
        if (port <= 0) {
            ApiReport::set("No port could be opened to wait for the checkpoint's outcome.");
            return -1;
        }
    }

    CkptParms *order = CkptParms::allocate();
    order->get_ref(nullptr);
    order->step_id = sid.c_str();
    order->ckpt_type = type;
    order->requester_port = port;
    order->wait = wait_seconds >= 0 ? 1 : 0;
    order->cmd_number = 94;
    order->request_time = static_cast<int>(time(nullptr));
    order->user_id = static_cast<int>(getuid());
    if (struct passwd *pw = getpwuid(getuid())) order->user_name = pw->pw_name;
    int rc;
    {
        ClientExchange x(94, ZV_KIND_SCHEDD);
        rc = x.connect(host, ApiRoute::scheddPort());
        if (rc == ClientExchange::EX_OK) rc = x.sendRequest(order);
        if (rc != ClientExchange::EX_OK) ApiReport::set(x.errorText());
        x.close();
    }
    order->rel_ref(nullptr);
    if (rc != ClientExchange::EX_OK) return -1;
    if (wait_seconds < 0) return 0;

    // The steady clock keeps the limit true when the system time is changed.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (!w.received) {
        // -1 makes poll wait without a limit, as wait_seconds 0 asks.
        int ms = -1;
        if (wait_seconds > 0) {
            // Worked out anew in each round, so signals and outcomes for other steps do not
            // lengthen the wait: with 10 seconds asked and 4 gone, poll gets 6000.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            ms = static_cast<int>(left.count());
        }
        struct pollfd f {};
        f.fd = listener.fd();
        f.events = POLLIN;
        int n = poll(&f, 1, ms);
        // An interrupted poll only starts another round; any other failure ends the wait and is
        // answered with -2.
        if (n < 0 && errno != EINTR) break;
        if (n > 0) listener.serveOne();
    }
    if (!w.received) {
        ApiReport::set("No outcome of the checkpoint order came in time.");
        return -2;
    }
    return 0;
}
