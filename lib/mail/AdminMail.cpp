/*
 * Gathers the administrators' names from the configuration, mails them through a LocalMailer, and
 * cuts the tail from a log file. Both sendMailToAdmin forms end in send(), which gets its
 * addresses from recipients(); logTail() stands apart and reads no configuration.
 */
#include "mail/AdminMail.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "config/ConfigHold.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"

string AdminMail::recipients() {
    // Keeps the cluster record in place while its list is copied into the result.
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
    // recipients() and the mailer's program lookup take holds of their own inside this one, so
    // holds must nest.
    string to = recipients();
    if (to.empty()) {
        dprintfx(D_ALWAYS, 0, "Mail \"%s\" to the administrators not sent: ZELVA_ADMIN names no one\n",
                 subject.c_str());
        return -1;
    }
    LocalMailer m;
    m.initialize(to, string(), subject);
    // The text goes in as an argument, so a percent sign in it is not read as a directive.
    m.append_line("%s", text.c_str());
    return m.send();
}

string AdminMail::logTail(const string &file, int lines) {
    // Read in-process and without following a link: the log's name never reaches a shell.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || lines <= 0) {
        if (fd >= 0) close(fd);
        dprintfx(D_ALWAYS, 0, "Can't open %s\n", file.c_str());
        string t;
        dprintfToBuf(t, D_ALWAYS, "Can't open %s\n", file.c_str());
        return t;
    }
    std::deque<std::string> kept;
    std::string cur;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            cur += buf[i];
            if (buf[i] == '\n') {
                kept.push_back(cur);
                cur.clear();
                if (static_cast<int>(kept.size()) > lines) kept.pop_front();
            }
        }
    }
    close(fd);
    // A last line without a line break counts too: with lines = 2, "a\nb\nc" gives "b\nc".
    if (!cur.empty()) {
        kept.push_back(cur);
        if (static_cast<int>(kept.size()) > lines) kept.pop_front();
    }
    std::string all;
    for (auto &l : kept) all += l;
    return string(all.c_str());
}

int ZvNetProcess::sendMailToAdmin(const string &subject, const string &text) {
    return AdminMail::send(subject, text);
}

int ZvNetProcess::sendMailToAdmin(const string &text) {
    string subject;
    // The line break that ends this subject is removed by Mailer::initialize.
    dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
    return AdminMail::send(subject, text);
}
