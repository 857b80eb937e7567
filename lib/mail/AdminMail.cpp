#include "mail/AdminMail.h"

#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"

string AdminMail::recipients() {
    ConfigHold hold;
    const ZvCluster *c = ZvConfig::this_cluster;
    string to;
    if (!c || c->admin_list.size() == 0 || c->admin_list[0].empty()) return to;
    for (int i = 0; i < c->admin_list.size(); i++) {
        to += c->admin_list[i];
        to += " ";
    }
    return to;
}

int AdminMail::send(const string &subject, const string &text) {
    // The mail program is a setting too: one generation for the whole mail.
    ConfigHold hold;
    string to = recipients();
    if (to.empty()) {
        dprintfx(D_ALWAYS, 0, "Mail \"%s\" to the administrators not sent: ZELVA_ADMIN names no one\n",
                 subject.c_str());
        return -1;
    }
    LocalMailer m;
    m.initialize(to, string(), subject);
    m.append_line("%s", text.c_str());
    return m.send();
}

int ZvNetProcess::sendMailToAdmin(const string &subject, const string &text) {
    return AdminMail::send(subject, text);
}

int ZvNetProcess::sendMailToAdmin(const string &text) {
    string subject;
    dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
    return AdminMail::send(subject, text);
}
