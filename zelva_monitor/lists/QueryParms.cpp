// The jobs pane's query parameters: the selection text taken apart into the query, and said.
#include <grp.h>
#include <pwd.h>
#include <regex.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Lists.h"
#include "api/zvapi.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "util/zvids.h"
#include "xzelva.h"

// Turns the jobs pane's selection into the query held in QuParms, and prints that selection in
// words. JobSelectionParameters picks the branch: 0 to 2 read the text as users, 3 to 5 as hosts,
// 6 as job ids, and 10 to 12 as groups. mkargv cuts the text at blanks, and convert_stepname turns
// step names into numbers before the ids are parsed. cmdParseQueryParms has to succeed before
// cmdShowQueryParms can list single jobs, because the list is read back from QuParms.procs. The
// default group lookup at the end stands apart and reads the user stanzas.
std::vector<std::string> mkargv(const char *text) {
    std::vector<std::string> out;
    if (!text) return out;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        if (!*p) break;
        const char *s = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
        out.emplace_back(s, static_cast<size_t>(p - s));
    }
    return out;
}

// Gives 0 for a match, 1 for no match, and regcomp's own code for a pattern that does not compile.
// The host branch of cmdParseQueryParms tells these three apart. An unanchored pattern matches
// anywhere in the string: "(node1)" also takes "node12".
int regmatch(const char *string, const char *pattern) {
    regex_t re;
    int rc = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        xzelva_dprintf(0x83, 33, 194, "2539-086 Problem with regular expression, regex.h error no. = %1$ld\n",
                       static_cast<long>(rc));
        return rc;
    }
    int m = regexec(&re, string, 0, nullptr, 0);
    regfree(&re);
    return m == 0 ? 0 : 1;
}

// Compiles the pattern only to learn whether it is valid. The compiled form is freed on success
// alone, since a failed regcomp leaves nothing to free.
int regcheck(const char *pattern) {
    regex_t re;
    int rc = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc == 0) {
        regfree(&re);
        return 0;
    }
    char buf[512];
    if (regerror(rc, &re, buf, sizeof buf) > 0)
        xzelva_dprintf(0x83, 33, 195, "2539-087 Problem with regular expression:\n\t%s\n", buf);
    else
        xzelva_dprintf(0x83, 33, 194, "2539-086 Problem with regular expression, regex.h error no. = %1$ld\n",
                       static_cast<long>(rc));
    return rc;
}

// Rewrites ids that end in a step name to end in the step's number, looked up among the listed
// steps. With a step "sort" numbered 3 in job 12, "hosta.12.sort" becomes "hosta.12.3".
std::string convert_stepname(const char *ids) {
    std::string out;
    for (const auto &id : mkargv(ids)) {
        size_t dot = id.rfind('.');
        // An id without a dot, or with a digit after its last dot, is already numeric or a plain
        // name and passes unchanged. For a trailing dot the index reaches the string's terminating
        // null, which is no digit.
        if (dot == std::string::npos || isdigit(static_cast<unsigned char>(id[dot + 1]))) {
            out += id + " ";
            continue;
        }
        std::string cut = id.substr(0, dot), name = id.substr(dot + 1);
        size_t d2 = cut.rfind('.');
        // The job number is what follows the last remaining dot, or the whole of cut when there is
        // none: both "hosta.12" and "12" give 12.
        int jn = atoi(cut.c_str() + (d2 == std::string::npos ? 0 : d2 + 1));
        for (int i = 0; i < cmd_Nprocs; ++i) {
            const Proc *p = cmd_ProcList[static_cast<size_t>(i)];
            if (p->job_number == jn && p->step_name == name) {
                out += cut + "." + std::to_string(p->step_number);
                break;
            }
        }
        out += " ";
    }
    return out;
}

int cmdParseQueryParms(const char *text) {
    int f = JobSelectionParameters;
    // Ids of an earlier selection go first in every mode, so a switch from mode 6 leaves none
    // behind.
    QuParms.procs.clear();
    if (f <= 2) {
        QuParms.users.clear();
        QuParms.kind &= ~8;
        // A leading parenthesis marks a pattern. No user list is built from it, and kind becomes
        // 1, the value the modes above 6 also use.
        if (text && text[0] == '(') {
            QuParms.kind = 1;
            return 1;
        }
        auto w = mkargv(text);
        // Blank text gives 0, with the user list already emptied and bit 8 already taken out of
        // kind.
        if (w.empty() || w[0].empty()) return 0;
        QuParms.users = w;
        QuParms.kind = 8;
        return 1;
    }
    if (f <= 5) {
        QuParms.hosts.clear();
        QuParms.kind &= ~0x40;
        std::string t = text ? text : "";
        if (!t.empty() && t[0] == '(') {
            std::string m;
            for (const auto &n : cmd_MachineNames) {
                // A host pattern is resolved here against the known machine names. The matches are
                // joined with blanks, so the code below splits them just like typed names.
                int rc = regmatch(n.c_str(), t.c_str());
                if (rc == 0)
                    m += n + " ";
                else if (rc == 1)
                    xzelva_dprintf(D_FULLDEBUG, 0, 0, "No match on reg expr.\n");
                else {
                    xzelva_dprintf(0x83, 33, 155, "2539-044 Error returned on reg expr match.\n");
                    // The pattern is the same for each name, so one that does not compile would
                    // fail again for the rest.
                    break;
                }
            }
            if (m.empty()) return 1;
            t = m;
        }
        auto w = mkargv(t.c_str());
        if (w.empty() || w[0].empty()) return 0;
        QuParms.hosts = w;
        QuParms.kind = 0x40;
        return 1;
    }
    if (f == 6) {
        QuParms.users.clear();
        QuParms.hosts.clear();
        std::string conv = convert_stepname(text);
        auto w = mkargv(conv.c_str());
        if (w.empty()) return 0;
        for (const auto &s : w) {
            PROC_ID *id = ConvertToProcId(s.c_str());
            // One id that cannot be converted rejects the whole selection. kind and
            // QuParms_procstring are still untouched at this point.
            if (!id) return 0;
            QuParms.procs.push_back({id->cluster, id->proc, id->host ? id->host : ""});
            // The host has been copied into the entry by now, so the converted id can be released.
            free_proc_id(id);
        }
        QuParms_procstring.clear();
        // A step below 0 stands for the whole job and is left out of the text: "hosta.12" against
        // "hosta.12.3".
        for (const auto &id : QuParms.procs)
            QuParms_procstring.push_back(id.step < 0 ? id.host + "." + std::to_string(id.job)
                                                     : id.host + "." + std::to_string(id.job) + "." +
                                                           std::to_string(id.step));
        QuParms.kind = 4;
        return 1;
    }
    QuParms.users.clear();
    QuParms.hosts.clear();
    QuParms.kind = 1;
    // Groups do not narrow kind, which stays 1. They only set JobGroupCompareString.
    if (f >= 10 && f <= 12) {
        std::string t = text ? text : "";
        if (!t.empty() && t[0] == '(') {
            JobGroupCompareString = t;
        } else {
            std::string e;
            auto w = mkargv(t.c_str());
            // Anchors each word so that a group matches by its full name: "dev ops" becomes
            // "(^dev$|^ops$)".
            for (size_t i = 0; i < w.size(); ++i) e += (i == 0 ? "(" : "|") + std::string("^") + w[i] + "$";
            JobGroupCompareString = e + ")";
        }
    }
    return 1;
}

void cmdShowQueryParms() {
    const char *u = JobUserSelectionString.c_str(), *h = JobHostSelectionString.c_str(),
               *g = JobGroupSelectionString.c_str();
    switch (JobSelectionParameters) {
        case 0:
            xzelva_dprintf(0x83, 33, 82, "Show all running jobs owned by %1$s.\n", u);
            break;
        case 1:
            xzelva_dprintf(0x83, 33, 83, "Show all idle jobs owned by %1$s.\n", u);
            break;
        case 2:
            xzelva_dprintf(0x83, 33, 84, "Show all jobs owned by %1$s.\n", u);
            break;
        case 3:
            xzelva_dprintf(0x83, 33, 85, "Show all running jobs submitted to %1$s.\n", h);
            break;
        case 4:
            xzelva_dprintf(0x83, 33, 86, "Show all idle jobs submitted to %1$s.\n", h);
            break;
        case 5:
            xzelva_dprintf(0x83, 33, 87, "Show all jobs submitted to %1$s.\n", h);
            break;
        case 7:
            xzelva_dprintf(0x83, 33, 79, "Show all running jobs.\n");
            break;
        case 8:
            xzelva_dprintf(0x83, 33, 80, "Show all jobs not running.\n");
            break;
        case 9:
            xzelva_dprintf(0x83, 33, 81, "Show all jobs.\n");
            break;
        case 10:
            xzelva_dprintf(0x83, 33, 88, "Show all running jobs in group %1$s.\n", g);
            break;
        case 11:
            xzelva_dprintf(0x83, 33, 89, "Show all idle jobs in group %1$s.\n", g);
            break;
        case 12:
            xzelva_dprintf(0x83, 33, 90, "Show all jobs in group %1$s.\n", g);
            break;
        case 6:
            xzelva_dprintf(0x83, 33, 91, "Show the following jobs:\n");
            // Prints the parsed ids rather than the typed text, so step names show up here as
            // numbers.
            for (const auto &id : QuParms.procs) {
                if (id.step < 0)
                    xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "   %s.%d\n", id.host.c_str(), id.job);
                else
                    xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "   %s.%d.%d\n", id.host.c_str(), id.job,
                                   id.step);
            }
            break;
        default:
            break;
    }
}

// The user's group from the administration file's user lists, else the primary Unix group.
// The user's default group of the user stanzas (the "default" stanza for a user without one);
// "Unix_Group" stands for the user's primary group of the system.
std::string cmdGetGroupDefault(const char *user) {
    Stanza *s = ZvConfig::find_stanza(user ? user : "", STANZA_USER);
    if (!s) s = ZvConfig::find_stanza("default", STANZA_USER);
    SimpleVector<string> g = s ? s->getList("default_group") : SimpleVector<string>();
    // A stanza without a default_group gives "No_Group", as does having no stanza at all. Only the
    // first entry of the list counts.
    std::string group = g.size() > 0 ? g[0].c_str() : "No_Group";
    if (strcasecmp(group.c_str(), "Unix_Group") != 0) return group;
    struct passwd pw, *pp = nullptr;
    char buf[4096];
    // getpwnam_r returns 0 for an unknown user too and then leaves pp null, so both are tested. A
    // failed lookup gives an empty string, not "No_Group".
    if (!user || getpwnam_r(user, &pw, buf, sizeof buf, &pp) != 0 || !pp) return std::string();
    struct group gr, *gp = nullptr;
    char gbuf[4096];
    if (getgrgid_r(pp->pw_gid, &gr, gbuf, sizeof gbuf, &gp) != 0 || !gp) return std::string();
    // gr_name points into gbuf, which ends with this call; the returned string is a copy.
    return gp->gr_name;
}
