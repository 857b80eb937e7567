/*
 * Asks the central manager to move a job to another cluster and waits for the outcome on a port of
 * its own. The request is sent like a job action, but the manager's reply says only whether it was
 * taken; the move's progress and result arrive later as separate answers. The port and its token
 * must therefore exist before the request, which carries both. Messages are printed as they come,
 * and the final answer or the deadline ends the call.
 */
#include "ZvMoveJob.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "AnswerPort.h"
#include "ApiReport.h"
#include "ZvJobActionCommand.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/core/Element.h"
#include "model/request/RemoteCmdParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "util/zvids.h"

namespace {

// Seconds the command waits for the move's final answer (MULTICLUSTER_ANSWER_TIMEOUT).
int answerTimeout() {
    // The default of 600 stays for a value that is no number or lies outside 1 to 86400: "900"
    // gives 900, while "0", "-5" and "100000" give 600.
    int t = 600;
    if (char *v = param("MULTICLUSTER_ANSWER_TIMEOUT")) {
        char *end = nullptr;
        long n = strtol(v, &end, 10);
        if (end != v && n > 0 && n <= 86400) t = static_cast<int>(n);
        free(v);
    }
    return t;
}

string localCluster() {
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *m = c ? c->getMCluster() : nullptr;
    if (!m) return string();
    // The name is copied before the reference is given back, as m may not be used after that. An
    // empty name means no multi-cluster.
    string n = m->name;
    m->rel_ref(nullptr);
    return n;
}

}  // namespace

int zv_move_job(int, ZvError **, ZvMoveJobRequest **request) {
    ApiReport::clear();
    ZvMoveJobRequest *r = request ? request[0] : nullptr;
    if (!r || !r->cluster_name || !*r->cluster_name || !r->job_id || !*r->job_id) {
        ApiReport::set("The move request names no job or no cluster.");
        return 1;
    }
    // The constructor makes the process object and reads the configuration, so it comes before
    // everything that asks for this cluster.
    ZvJobActionCommand command(143, string("zv_move_job"));
    if (command.verifyConfig() != 0) {
        ApiReport::set("The configuration cannot be read.");
        return 1;
    }
    PROC_ID *id = ConvertToProcId(r->job_id);
    // The reverse of zv_modify's test: a job is moved whole, so "hosta.12" is taken and
    // "hosta.12.0" is refused.
    if (!id || id->proc >= 0) {
        if (id) free_proc_id(id);
        ApiReport::set(std::string("\"") + r->job_id + "\" is not a job identifier.");
        return 1;
    }
    string job = string::format("%s.%d", id->host, id->cluster);
    free_proc_id(id);
    string here = localCluster();
    if (here.empty()) {
        ApiReport::set("This cluster takes part in no multi-cluster configuration: no job can be moved.");
        return 1;
    }
    // The answers of every daemon on the move's way come to this port.
    AnswerPort port;
    if (port.open() < 0) {
        ApiReport::set("No port can be opened for the move's answers.");
        return 1;
    }
    std::string token = AnswerPort::newToken();
    if (token.empty()) {
        ApiReport::set("No random token can be drawn for the move's answers.");
        return 1;
    }
    // The filter is in place before the token goes out, so the port is ready for the first answer,
    // however early it comes.
    port.onlyToken(token);
    ZvMoveJobParms *p = ZvMoveJobParms::allocate();
    p->job_id = job;
    p->target_cluster = r->cluster_name;
    RemoteCmdParms *relay = RemoteCmdParms::allocate();
    relay->Cmd = 143;
    relay->LocalCluster = here;
    relay->RemoteCluster = r->cluster_name;
    relay->OrigHost = ZvConfig::localHostName();
    relay->SocketPort = port.port();
    relay->Token = token.c_str();
    p->setRemoteParms(relay);
    // SENT means only that the manager accepted the request; the move itself is still open.
    int rc = command.sendTransaction(p);
    zv_release_element(p);
    if (rc == ZvJobActionCommand::REFUSED) {
        ApiReport::set("Only a Zelvane administrator may move a job to another cluster.");
        return 1;
    }
    if (rc != ZvJobActionCommand::SENT) {
        // For -2 the manager's refusal is worded here. After a failed exchange the report that
        // sendTransaction made is left standing.
        if (command.answer() == -2) ApiReport::set("Job " + std::string(job.c_str()) + " does not exist.");
        return 1;
    }
    // Counted from the acceptance, so the time spent sending does not shorten the wait. A steady
    // clock keeps changes of the system time from moving the deadline.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(answerTimeout());
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits only for the time that is left, so interim answers do not extend the total. The
        // longest wait, 86400 seconds, is 86400000 ms and fits an int.
        ReturnData *a = port.next(static_cast<int>(left.count()));
        if (!a) continue;
        // The fields are copied out before the reference is given back; a is not used after that.
        bool last = a->flags == ReturnData::FINAL;
        int code = a->rc;
        int cmd = a->cmd;
        if (!a->messages.empty()) dprintfx(D_SEVERE | 0x3, 0, "%s", a->messages.c_str());
        a->rel_ref(nullptr);
        if (!last) continue;
        // Success needs both a zero code and this transaction's number in the final answer; any
        // other final answer means the job was not moved.
        if (code == 0 && cmd == 143) return 0;
        ApiReport::set("The job was not moved.");
        return 1;
    }
    ApiReport::set(
        "No final answer came within MULTICLUSTER_ANSWER_TIMEOUT seconds: the outcome of the move of job " +
        std::string(job.c_str()) + " is unknown.");
    return 1;
}
