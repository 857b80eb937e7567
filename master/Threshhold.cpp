#include "master/Threshhold.h"

#include <cstdio>

#include "log/dprintf.h"
#include "master/Master.h"

void Threshhold::check(long long v, string &description) {
    value = v;
    if (state == 1) {
        if (lastValue >= low && v < low) {
            lowAction(description);
            state = 0;
        }
    } else if (state == 0) {
        if (lastValue <= high && v > high) {
            highAction(description);
            state = 1;
        }
    }
    lastValue = v;
}

void Threshhold::tellAdministrator(const string &subject, const string &text) {
    if (master) master->mail_to_admin(subject, text, 0);
}

string Threshhold::scaled(long long v, const string &units) {
    char buf[64];
    if (units.empty()) {
        snprintf(buf, sizeof buf, "%lld", v);
        return string(buf);
    }
    static const char *const prefixes[] = {"", "K", "M", "G", "T", "P"};
    double d = static_cast<double>(v);
    int i = 0;
    while ((d >= 1024.0 || d <= -1024.0) && i < 5) {
        d /= 1024.0;
        i++;
    }
    if (i == 0)
        snprintf(buf, sizeof buf, "%lld %s", v, units.c_str());
    else
        snprintf(buf, sizeof buf, "%.3f %s%s", d, prefixes[i], units.c_str());
    return string(buf);
}

void NotifyThreshhold::lowAction(string &description) {
    string text = description + "\n" + name + " has fallen below the specified lower Notify threshhold of " +
                  scaled(low, units) + "\nit is currently at " + scaled(value, units);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator(name + " Low", text);
}

void NotifyThreshhold::highAction(string &description) {
    string text = description + "\n" + name +
                  " has recovered and is now above specified upper Notify threshhold of " +
                  scaled(high, units) + "\nit is currently at " + scaled(value, units);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator("Filesystem Space recovered", text);
}

void TerminateThreshhold::lowAction(string &description) {
    string text = "Zelvane is being terminated because " + description + "\n" + name +
                  " has fallen below the specified lower Terminate threshhold of " + scaled(low, units) +
                  "\nit is currently at " + scaled(value, units);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator("Zelvane terminated", text);
    if (master) master->sigShutdown();
}
