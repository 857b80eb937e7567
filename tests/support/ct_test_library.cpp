// A cluster-technology library for the tests of zvextCPD: the calls it loads, answering from the
// script named by CT_TEST_SCRIPT. Built twice (as the monitoring and as the utilities library); the
// two copies share the last error through the environment, as one process loads both.
//
// Script lines (blank-separated words; "%20" in a value stands for a blank):
//   cluster <rc> <name> <id>            the active domain ("IW": an independent workstation)
//   start <rc>                          the session's start
//   end <rc>                            the session's end
//   nodes <rc> [<errno> <message>]      the node query
//   node <name>                         a node, in order
//   ifaces <node> <rc> [<errno> <message>]   the interface query of one node
//   iface <node> <Attribute>=<value>... an interface of a node, in order
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ClusterTechCalls.h"

namespace {

struct Line {
    std::vector<std::string> words;
};

std::string decode(const std::string &w) {
    std::string out;
    for (size_t i = 0; i < w.size(); i++) {
        if (w.compare(i, 3, "%20") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += w[i];
        }
    }
    return out;
}

std::vector<Line> script() {
    std::vector<Line> lines;
    const char *p = getenv("CT_TEST_SCRIPT");
    if (!p) return lines;
    std::ifstream f(p);
    std::string text;
    while (std::getline(f, text)) {
        std::istringstream in(text);
        Line l;
        std::string w;
        while (in >> w) l.words.push_back(decode(w));
        if (!l.words.empty()) lines.push_back(l);
    }
    return lines;
}

const Line *find(const std::vector<Line> &lines, const char *what, const char *node = nullptr) {
    for (const Line &l : lines)
        if (l.words[0] == what && (!node || (l.words.size() > 1 && l.words[1] == node))) return &l;
    return nullptr;
}

int code(const Line *l, size_t at) { return l && l->words.size() > at ? atoi(l->words[at].c_str()) : 0; }

int failed(const char *call, int rc) {
    if (rc != 0) setenv("CT_TEST_LAST_ERROR", (std::string(call) + " failed as scripted").c_str(), 1);
    return rc;
}

char *dup(const std::string &s) { return strdup(s.c_str()); }

// Each answer ends in a row marked by a count of UINT_MAX, so that its release finds its end.
ct_response *answer(const std::vector<std::vector<ct_attribute>> &rows, int err, const std::string &errmsg,
                    unsigned *count) {
    size_t n = rows.empty() && err ? 1 : rows.size();
    ct_response *r = static_cast<ct_response *>(calloc(n + 1, sizeof(ct_response)));
    r[n].attribute_count = UINT_MAX;
    for (size_t i = 0; i < rows.size(); i++) {
        r[i].attribute_count = static_cast<unsigned>(rows[i].size());
        r[i].attributes = static_cast<ct_attribute *>(calloc(rows[i].size() + 1, sizeof(ct_attribute)));
        for (size_t k = 0; k < rows[i].size(); k++) r[i].attributes[k] = rows[i][k];
    }
    if (err) {
        r[0].error_number = err;
        r[0].error_message = dup(errmsg);
    }
    *count = static_cast<unsigned>(n);
    return r;
}

std::string rest(const Line *l, size_t from) {
    std::string s;
    for (size_t i = from; l && i < l->words.size(); i++) s += (s.empty() ? "" : " ") + l->words[i];
    return s;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vu_get_cluster_info_1(ct_cluster_info *info) {
    std::vector<Line> lines = script();
    const Line *l = find(lines, "cluster");
    int rc = code(l, 1);
    if (rc == 0 && l && l->words.size() > 3) {
        snprintf(info->cluster_name, sizeof info->cluster_name, "%s", l->words[2].c_str());
        snprintf(info->cluster_id, sizeof info->cluster_id, "%s", l->words[3].c_str());
    }
    return failed("vu_get_cluster_info", rc);
}

__attribute__((visibility("default"))) int vq_start_session_2(const char *, void *, int scope,
                                                              ct_session_t *s) {
    std::vector<Line> lines = script();
    int rc = code(find(lines, "start"), 1);
    if (rc == 0) *s = reinterpret_cast<ct_session_t>(static_cast<long>(scope));
    return failed("vq_start_session", rc);
}

#ifndef CT_TEST_OMIT_END
__attribute__((visibility("default"))) int vq_end_session_1(ct_session_t) {
    std::vector<Line> lines = script();
    return failed("vq_end_session", code(find(lines, "end"), 1));
}
#endif

__attribute__((visibility("default"))) int vq_query_p_select_bp_1(ct_session_t, ct_response **resp,
                                                                  unsigned *count, const char *cls,
                                                                  const char *selection, const char **,
                                                                  unsigned) {
    std::vector<Line> lines = script();
    std::vector<std::vector<ct_attribute>> rows;
    *resp = nullptr;
    *count = 0;
    if (strcmp(cls, "Korr.PeerNode") == 0) {
        const Line *q = find(lines, "nodes");
        int rc = code(q, 1);
        if (rc) return failed("vq_query_p_select_bp", rc);
        for (const Line &l : lines)
            if (l.words[0] == "node" && l.words.size() > 1)
                rows.push_back({ct_attribute{strdup("Name"), CT_TEXT, strdup(l.words[1].c_str()), 0}});
        *resp = answer(rows, code(q, 2), rest(q, 3), count);
        return 0;
    }
    // NodeNameList == "name"
    std::string sel = selection ? selection : "";
    size_t a = sel.find('"'), b = sel.rfind('"');
    std::string node = a != std::string::npos && b > a ? sel.substr(a + 1, b - a - 1) : "";
    const Line *q = find(lines, "ifaces", node.c_str());
    int rc = code(q, 2);
    if (rc) return failed("vq_query_p_select_bp", rc);
    for (const Line &l : lines) {
        if (l.words[0] != "iface" || l.words.size() < 2 || l.words[1] != node) continue;
        std::vector<ct_attribute> row;
        for (size_t i = 2; i < l.words.size(); i++) {
            size_t eq = l.words[i].find('=');
            if (eq == std::string::npos) continue;
            std::string name = l.words[i].substr(0, eq), value = l.words[i].substr(eq + 1);
            bool number = name == "DeviceSubType" || name == "LogicalID" || name == "NetworkID";
            row.push_back(ct_attribute{strdup(name.c_str()), number ? CT_INT : CT_TEXT,
                                       number ? nullptr : strdup(value.c_str()),
                                       number ? atoll(value.c_str()) : 0});
        }
        rows.push_back(row);
    }
    *resp = answer(rows, code(q, 3), rest(q, 4), count);
    return 0;
}

__attribute__((visibility("default"))) void vq_free_response_1(ct_response *r) {
    if (!r) return;
    for (ct_response *p = r; p->attribute_count != UINT_MAX; p++) {
        for (unsigned k = 0; k < p->attribute_count; k++) {
            free(const_cast<char *>(p->attributes[k].name));
            free(const_cast<char *>(p->attributes[k].text));
        }
        free(p->attributes);
        free(const_cast<char *>(p->error_message));
    }
    free(r);
}

__attribute__((visibility("default"))) int vu_get_error_1(ct_error_t *e) {
    const char *m = getenv("CT_TEST_LAST_ERROR");
    *e = m ? strdup(m) : nullptr;
    return m ? 0 : 1;
}

__attribute__((visibility("default"))) void vu_rel_error_1(ct_error_t e) { free(e); }

__attribute__((visibility("default"))) int vu_get_errmsg_1(ct_error_t e, char **m) {
    *m = e ? strdup(static_cast<const char *>(e)) : nullptr;
    return e ? 0 : 1;
}

__attribute__((visibility("default"))) void vu_rel_errmsg_1(char *m) { free(m); }
}
