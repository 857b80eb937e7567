/*
 * Checks a caller and class names against the loaded configuration and delivers one control
 * request to a daemon. The constructor takes the process object already in place, or creates one;
 * the checks then read the cluster from ZvConfig. sendTransaction opens an exchange of its own for
 * each call and leaves two results: the return value tells whether the request was answered, and
 * status_ tells what the receiver said or how far the request got.
 */
#include "api/ControlCommand.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/ApiReport.h"
#include "api/ApiRoute.h"
#include "api/ClientExchange.h"
#include "config/HostsFile.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "model/request/CtlParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace {
std::string callerName() {
    // The real user id counts, so under a set-user-id program the person who started it is meant.
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// A class is known by a stanza of its own, not by the default stanza every name falls back on;
// No_Class, the class of every step that names none, is known without one.
bool classKnown(const string &name) {
    if (name == "No_Class") return true;
    Stanza *s = ZvConfig::find_stanza(name, STANZA_CLASS);
    return s && !s->isDefault();
}
}  // namespace

ControlCommand::ControlCommand(const string &) {
    process_ = ApiProcess::theApiProcess ? ApiProcess::theApiProcess : ApiProcess::create(1);
}

int ControlCommand::verifyConfig() {
    if (!process_ || !process_->configured() || !ZvConfig::this_cluster) return -1;
    ZvCluster *c = ZvConfig::this_cluster;
    if (c->admin_list.size() == 0) return -2;
    std::string me = callerName();
    for (int i = 0; i < c->admin_list.size(); i++)
        if (me == c->admin_list[i].c_str()) return 0;
    return -3;
}

int ControlCommand::verifyClasses(CtlParms *parms, int mode, Vector<string> *hosts) {
    if (!ZvConfig::this_cluster) return -2;
    if (!parms || parms->string_list.size() == 0) return -1;
    int known = 0;
    for (int i = 0; i < parms->string_list.size(); i++) {
        const string &cl = parms->string_list[i];
        // The loop goes on past an unknown name so that each one is reported: of three names with
        // one unknown, one message is printed and the result is still 1.
        bool ok = classKnown(cl);
        if (ok && mode == 1 && hosts && hosts->size() > 0) {
            // A resume names the classes the machine runs.
            ok = false;
            // One machine that runs the class is enough; a host without a machine entry is passed
            // over.
            for (int h = 0; h < hosts->size() && !ok; h++) {
                ZvMachineConfig *m = ZvConfig::machine((*hosts)[h].c_str());
                if (!m) continue;
                for (const RunClassConfig &rc : m->run_classes)
                    if (rc.name == cl) ok = true;
            }
        }
        if (ok)
            known++;
        else
            fprintf(stderr, "zvctl: The class %s is not known%s.\n", cl.c_str(),
                    mode == 1 && hosts && hosts->size() ? " on that machine" : "");
    }
    return known > 0 ? 1 : 0;
}

int ControlCommand::getClusterMachineNames(Vector<string> &names, Vector<string> &, Vector<string> &, int) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return -1;
    for (int i = 0; i < c->machine_list.size(); i++) names.insert(c->machine_list[i]);
    return 0;
}

void ControlCommand::formFullHostname(string &host) {
    host = string(ApiRoute::fullHostname(host.c_str()).c_str());
}

int ControlCommand::sendTransaction(CtlParms *parms, int daemon, const string &host) {
    // This value remains when connecting or sending fails, which keeps those cases apart from
    // ANSWER_LOST.
    status_ = -1;
    bool master = daemon == 3;
    ClientExchange x(71, master ? ZV_KIND_MASTER : ZV_KIND_SCHEDD);
    // A failure's reason is the library's report, as a query's is.
    if (x.connect(host.c_str(), master ? ApiRoute::masterPort() : ApiRoute::scheddPort()) != 0) {
        ApiReport::set(x.errorText());
        return 0;
    }
    parms->pid = static_cast<int>(getpid());
    parms->user_name = callerName().c_str();
    if (x.sendRequest(parms) != 0) {
        ApiReport::set(x.errorText());
        return 0;
    }
    int answer = -1;
    if (x.beginAnswer() != 0 || x.endAnswer(x.stream()->route(answer)) != 0) {
        ApiReport::set(x.errorText());
        status_ = ANSWER_LOST;
        return 0;
    }
    x.close();
    // The receiver's -1 becomes -3, the code verifyConfig also gives a caller who is no
    // administrator; another value, say 5, is passed on unchanged. The return is 1 in all these
    // cases, so look at status() too.
    status_ = answer == 0 ? 0 : answer == -1 ? -3 : answer;
    return 1;
}

std::string ControlCommand::setting(const char *name) {
    // The text has to be freed here, so it is copied first.
    char *v = param(name);
    std::string s = v ? v : "";
    free(v);
    return s;
}

std::string ControlCommand::masterPath() const {
    ZvMachineConfig *m = ZvConfig::localMachine();
    if (m && !m->master.empty()) return m->master.c_str();
    char self[4096];
    // readlink writes no terminating zero; the byte held back leaves room for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string p(self);
        size_t slash = p.rfind('/');
        // Two path parts are cut: /opt/zv/bin/zvctl gives /opt/zv/bin, then /opt/zv, and so
        // /opt/zv/sbin/Zelva_master.
        if (slash != std::string::npos) {
            std::string bin = p.substr(0, slash);
            size_t up = bin.rfind('/');
            if (up != std::string::npos) return bin.substr(0, up) + "/sbin/Zelva_master";
        }
    }
    return "Zelva_master";
}
