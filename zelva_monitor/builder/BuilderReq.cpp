// Requirements and preferences taken apart into the builder's fields (ReqExpr.h decides what the
// fields can hold; anything else is kept whole by the caller), the network statements, the task
// geometry and the consumable resources.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Builder.h"
#include "jcf/JcfValue.h"
#include "log/dprintf.h"
#include "xzelva.h"

namespace {

constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

}  // namespace

// req_check gets the address of the shared found_adapter, the flag that adapter_refuses tests
// before a section may be switched on.
int display_requirements(const Expr *e, int requirements) {
    return req_check(e, requirements != 0, &found_adapter);
}

// Sends each setting req_decompose finds to the matching setter, the Req one when requirements is
// nonzero and the Prf one otherwise. Two keys differ: an adapter becomes a network statement, and
// a version may be turned down.
void build_parse_requirements(const Expr *e, int requirements, int show) {
    for (const ReqSetting &s : req_decompose(e)) {
        const char *value = s.value.c_str();
        // Holds value by reference, and value points into the current setting, so the setter is
        // called within the same turn of the loop.
        auto set = [&](void (*req)(const char *), void (*prf)(const char *)) {
            (requirements ? req : prf)(value);
        };
        switch (s.key) {
            case RQ_ARCH:
                set(cmdSetReqArchitecture, cmdSetPrfArchitecture);
                break;
            case RQ_OPSYS:
                set(cmdSetReqOpSys, cmdSetPrfOpSys);
                break;
            case RQ_MACHINE:
                set(cmdSetReqMachine, cmdSetPrfMachine);
                break;
            case RQ_FEATURE:
                set(cmdSetReqFeature, cmdSetPrfFeature);
                break;
            case RQ_MEMORY:
                set(cmdSetReqMemory, cmdSetPrfMemory);
                break;
            case RQ_DISK:
                set(cmdSetReqDisk, cmdSetPrfDisk);
                break;
            case RQ_POOL:
                set(cmdSetReqPool, cmdSetPrfPool);
                break;
            case RQ_LARGE_MEMORY:
                set(cmdSetReqLargeMemory, cmdSetPrfLargeMemory);
                break;
            case RQ_TOTAL_MEMORY:
                set(cmdSetReqTotalMemory, cmdSetPrfTotalMemory);
                break;
            case RQ_CONNECTIVITY:
                set(cmdSetReqConnectivity, cmdSetPrfConnectivity);
                break;
            case RQ_ADAPTER:
                // There is no preference setter for an adapter, so the user is told and the value
                // is dropped. As a requirement it goes to the network code, which may set
                // found_adapter.
                if (!requirements)
                    bld_dialog(
                        1, "error",
                        bld_catalog(34, 209, "2539-130 Adapter preference is not supported.  It is ignored."),
                        194);
                else
                    build_adapter_to_network(value);
                break;
            case RQ_VERSION:
                // A version given as a bare number is dropped with a message, but only when show
                // is set. With show at 0 the number goes on to the setter like a quoted value.
                if (show && s.number) {
                    xzelva_dprintf(
                        LOG, 33, 239,
                        "2539-160 The value for ZV_Version is not valid because it must be quoted in "
                        "the input file.  It is ignored.\n");
                    break;
                }
                set(cmdSetReqZV_Version, cmdSetPrfZV_Version);
                break;
            default:
                break;
        }
    }
}

// The job type decides which switches count: type 1 asks for MPI or KOMI, type 2 for PVM, and
// other types give 0. Without configured networks, or without a step, the answer is 0 as well.
int is_net_set() {
    if (builder_info.networks.empty()) return 0;
    switch (BuilderProcs ? BuilderProcs->job_type_code : 0) {
        case 1:
            return bld_net_switch("MPI") ? 1 : bld_net_switch("KOMI") ? 1 : 0;
        case 2:
            return bld_net_switch("PVM") ? 1 : 0;
        default:
            return 0;
    }
}

// ---- network statements ----

namespace {

// Compares exactly, case included. Both callers pass lower case: one a lowered name, the other a
// name from a fixed table.
bool configured_network(const std::string &name) {
    for (const auto &n : builder_info.networks)
        if (n == name) return true;
    return false;
}

std::string lowered(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips the front only; callers remove trailing blanks themselves where it matters. Blank input
// gives an empty string.
std::string skip_blanks(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// A prefix test, so longer words that start the same way match too. A string shorter than w does
// not match.
bool begins(const std::string &s, const char *w) { return s.compare(0, strlen(w), w) == 0; }

}  // namespace

// Takes a network statement apart: the name comes first, then options in any order. For code 0,
// "en0,shared,us,high" stores en0 as the type, sends usage 0 and mode 1, and sets the level to
// high. A code other than 0 or 1 means PVM.
void build_set_network(int code, const char *value, const char *source, int show) {
    const char *section = code == 0 ? "MPI" : code == 1 ? "KOMI" : "PVM";
    std::vector<std::string> pieces;
    std::string v = lowered(value ? value : "");
    size_t b = 0;
    // Splits at commas and keeps empty pieces, so "en0,,ip" gives three. Even an empty value gives
    // one piece, which is why pieces[0] can be read below.
    for (;;) {
        size_t c = v.find(',', b);
        pieces.push_back(v.substr(b, c == std::string::npos ? std::string::npos : c - b));
        if (c == std::string::npos) break;
        b = c + 1;
    }
    std::string name = pieces[0];
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    name = skip_blanks(name);
    // Only a warning: the name is stored all the same, and it is left to the user to verify the
    // statement.
    if (show && !configured_network(name))
        xzelva_dprintf(LOG, 33, 220,
                       "2539-141 %1$s is not a configured adapter name or network type. Verify the network "
                       "statement before submitting the job.\n",
                       name.c_str());
    // Must run before BuilderProcs is dereferenced on the next line.
    bld_ensure_first();
    BldProc &p = *BuilderProcs;
    NetSetting &s = code == 0 ? p.net_mpi : code == 1 ? p.net_komi : p.net_pvm;
    // A statement read replaces the section's options: those it does not give are off.
    s.adapter_usage.clear();
    s.comm_mode.clear();
    s.comm_level.clear();
    s.instances.clear();
    // The section is named first, then its type is set by the setter that belongs to it.
    cmdSetNet(section);
    if (code == 0)
        cmdSetMPINetType(name.c_str());
    else if (code == 1)
        cmdSetKOMINetType(name.c_str());
    else
        cmdSetPVMNetType(name.c_str());
    bool pvm = code != 0 && code != 1;
    // Two numbers belong to each section: 0 and 1 for MPI, 2 and 3 for KOMI, 4 and 5 for PVM. The
    // same base serves usage, with shared first, and mode, with IP first. These match the numbers
    // the buttons in the windows send.
    int usage_base = code == 0 ? 0 : code == 1 ? 2 : 4;
    // Looks at no more than four options after the name. Pieces beyond the fourth are passed over
    // without a message.
    for (size_t i = 1; i < pieces.size() && i <= 4; ++i) {
        std::string piece = skip_blanks(pieces[i]);
        // An option left empty between two commas is skipped and is not reported as invalid.
        if (piece.empty()) continue;
        if (begins(piece, "shared")) {
            cmdSetNetUsage1(usage_base);
        } else if (begins(piece, "not_shared")) {
            cmdSetNetUsage1(usage_base + 1);
        } else if (begins(piece, "us")) {
            if (pvm)
                xzelva_dprintf(LOG, 33, 236,
                               "2539-157  Cannot set US Mode in a network.PVM statement. Mode is ignored.\n");
            else
                cmdSetNetMode1(usage_base + 1);
        } else if (begins(piece, "ip")) {
            cmdSetNetMode1(usage_base);
        } else if (begins(piece, "low") || begins(piece, "average") || begins(piece, "high")) {
            // The level is written straight into the step's setting as a word, the same word
            // show_protocol compares against when it picks the button.
            if (pvm) {
                xzelva_dprintf(LOG, 33, 275,
                               "2539-194  Cannot set communication level in a network.PVM statement. It is "
                               "ignored.\n");
            } else {
                int level = begins(piece, "low") ? 0 : begins(piece, "average") ? 1 : 2;
                s.comm_level = level == 0 ? "low" : level == 1 ? "average" : "high";
            }
        } else if (begins(piece, "instances")) {
            if (pvm) {
                xzelva_dprintf(LOG, 33, 301,
                               "2539-107  Cannot set instances in a network.PVM statement. It is ignored.\n");
                continue;
            }
            size_t eq = piece.find('=');
            // Without an equals sign there is no count to read, and the option is skipped
            // silently.
            if (eq == std::string::npos) continue;
            std::string n = skip_blanks(piece.substr(eq + 1));
            while (!n.empty() && isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
            // The whole statement was lowered at the start, so max is stored in lower case however
            // it was written.
            if (lowered(n) == "max") {
                s.instances = n;
            } else if (bld_atoix(n.c_str()) < 1) {
                xzelva_dprintf(LOG, 33, 302, "2539-108 Instances, %1$s, is not valid.  It is ignored.\n",
                               n.c_str());
                s.instances.clear();
            } else {
                // Stored as the number that was read, so the text put in the field is a plain
                // decimal count of at least 1.
                s.instances = std::to_string(bld_atoix(n.c_str()));
            }
        } else {
            xzelva_dprintf(LOG, 33, 276,
                           "2539-142  %1$s is not a valid adapter usage, mode, level, or instance. It is "
                           "ignored.\n",
                           piece.c_str());
        }
    }
    (void)source;
}

// Turns an Adapter requirement into a network statement, for PVM when the job type is 2 and for
// MPI otherwise. Ethernet, for example, becomes type en0 in IP mode, provided en0 is configured.
// Each way of failing leaves the step's statement as it was.
void build_adapter_to_network(const char *adapter) {
    bld_ensure_first();
    BldProc &p = *BuilderProcs;
    bool pvm = p.job_type_code == 2;
    std::string a = adapter ? adapter : "";
    while (!a.empty() && isspace(static_cast<unsigned char>(a.back()))) a.pop_back();
    // Cleared at the start, so that every way out except the tfs_user one leaves no adapter
    // standing and adapter_refuses lets the sections be switched on.
    found_adapter = 0;
    // A network statement already in the step wins over the requirement.
    if (!(pvm ? p.net_pvm : p.net_mpi).protocol.empty()) {
        xzelva_dprintf(LOG, 33, 229,
                       "2539-150  The Adapter %1$s in the \"Requirements\" line is ignored because there is "
                       "already a network keyword in the job cmd file.\n",
                       a.c_str());
        return;
    }
    // Compares just the length of w and ignores case, so a name with extra characters after a
    // known word still counts as that word.
    auto is = [&](const char *w) { return strncasecmp(a.c_str(), w, strlen(w)) == 0; };
    const char *mapped = is("tfs_ip")      ? "kcs0"
                         : is("ethernet")  ? "en0"
                         : is("fddi")      ? "fi0"
                         : is("tokenring") ? "tr0"
                         : is("fcs")       ? "fcs0"
                                           : nullptr;
    if (!mapped) {
        if (is("tfs_user")) {
            if (!pvm) {
                // This adapter has no entry in the table above. Outside PVM it is recorded by the
                // two flags alone, and together they let adapter_refuses pass.
                found_adapter = conv_tfs_user = 1;
                return;
            }
            xzelva_dprintf(
                LOG, 33, 235,
                "2539-156  The Adapter %1$s in the \"Requirements\" line is ignored.  It cannot be "
                "converted to a network.PVM statement.\n",
                a.c_str());
            return;
        }
        xzelva_dprintf(LOG, 33, 230,
                       "2539-151  The Adapter %1$s in the \"Requirements\" line is ignored because it is not "
                       "recognized.\n",
                       a.c_str());
        return;
    }
    // The mapped name is checked before anything is written, so an unconfigured adapter changes
    // nothing in the step.
    if (!configured_network(mapped)) {
        xzelva_dprintf(LOG, 33, 231,
                       "2539-152  The Adapter %1$s in the \"Requirements\" line is ignored because it is not "
                       "configured.\n",
                       a.c_str());
        return;
    }
    if (pvm) {
        cmdSetNet("PVM");
        cmdSetPVMNetType(mapped);
        // 4 is IP mode for PVM, as 0 below is for MPI, in the numbering build_set_network uses.
        cmdSetNetMode1(4);
    } else {
        cmdSetNet("MPI");
        cmdSetMPINetType(mapped);
        cmdSetNetMode1(0);
    }
    conv_adapter = 1;
    // Outside PVM the notice is held back once conv_tfs_user is set.
    if (pvm)
        xzelva_dprintf(LOG, 33, 114,
                       "The network information in the PVM window is generated from the Adapter %1$s in the "
                       "\"Requirements\" line.\n",
                       a.c_str());
    else if (!conv_tfs_user)
        xzelva_dprintf(LOG, 33, 113,
                       "The information in the Network window is generated from the Adapter %1$s in the "
                       "\"Requirements\" line.\n",
                       a.c_str());
    // Brings the windows into line with the statement just written. It does nothing before the
    // Network window is built.
    bld_show_network();
}

// ---- task geometry ----

namespace {

// The codes are those geometry_code returns. Only the text for 108 has a place for a number, the
// largest task ID seen. The default covers 112, so a new code needs a case of its own here and an
// entry in geometry_number.
const char *geometry_message(int code) {
    switch (code) {
        case 2:
            return "2539-166 For Task Geometry, task ID(s) have to be specified.";
        case 4:
            return "2539-167 For Task Geometry, the expression must start with a \"{\".";
        case 6:
            return "2539-168 For Task Geometry, the expression must end with a \"}\".";
        case 8:
            return "2539-169 For Task Geometry, extra character(s) are found after \"}\".";
        case 10:
            return "2539-170 For Task Geometry, left parenthesis cannot be nested.";
        case 12:
            return "2539-171 For Task Geometry, expected \"(\", but another character is encountered.";
        case 14:
            return "2539-172 For Task Geometry, \"(\" is encountered without a corresponding \")\".";
        case 16:
        case 100:
            return "2539-173 For Task Geometry, task ID(s) have to be specified within parentheses.";
        case 102:
            return "2539-174 For Task Geometry, the specification of task ID(s) within the parentheses is "
                   "not valid.";
        case 104:
            return "2539-175 For Task Geometry, a task ID has to be an unsigned integer.";
        case 108:
            return "2539-176 For Task Geometry, the range of task IDs (0 - %1$d) is not complete.";
        case 110:
            return "2539-177 For Task Geometry, duplicate task IDs are specified.";
        default:
            return "2539-178 For Task Geometry, a non-blank character is found between \")\" and \"}\".";
    }
}

int geometry_number(int code) {
    // The two tables run in parallel, so they must be changed together: code 108 is at index 10,
    // which gives message 256.
    static const int codes[] = {2, 4, 6, 8, 10, 12, 14, 16, 102, 104, 108, 110, 112};
    static const int numbers[] = {246, 247, 248, 249, 250, 251, 252, 253, 254, 255, 256, 257, 258};
    // Code 100 shares its text with 16, so it takes the same message number.
    if (code == 100) return 253;
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        if (codes[i] == code) return numbers[i];
    return 258;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Checks the text in two passes. The first counts the groups and the places for IDs, the second
// reads the IDs. "{(0,1)(2)}" has two groups and three places, so the IDs must be 0, 1 and 2.
// Returns 0 when the text is valid or empty. Otherwise the code says which rule failed, 2 being a
// text of blanks alone.
int geometry_code(BldProc *p, const char *text, int *largest_out) {
    std::string t = text ? text : "";
    if (t.empty()) return 0;
    size_t i = 0;
    while (i < t.size() && blank(t[i])) ++i;
    if (i == t.size()) return 2;
    if (t[i] != '{') return 4;
    // The first closing brace ends the expression, and only blanks may follow it.
    size_t open = i, close = t.find('}', open);
    if (close == std::string::npos) return 6;
    for (size_t k = close + 1; k < t.size(); ++k)
        if (!blank(t[k])) return 8;
    int groups = 0, slots = 0;
    bool in = false;
    // This pass looks at the parentheses and commas alone. Other characters are left for the
    // second pass, so "{0(1)}" gets through here and fails below with 100.
    for (size_t k = open + 1; k < close; ++k) {
        char c = t[k];
        if (c == '(') {
            if (in) return 10;
            in = true;
            ++groups;
        } else if (c == ')' || c == ',') {
            if (!in) return 12;
            // Each comma and each closing parenthesis ends one place, so a group with two commas
            // counts three.
            ++slots;
            if (c == ')') in = false;
        }
    }
    if (in) return 14;
    if (groups == 0 || slots == 0) return 16;
    // The map of IDs lives in the step and is reset on each call that gets this far. After an
    // error it holds only the IDs read up to then.
    std::vector<char> &used = p->geometry_ids;
    used.assign(512, 0);
    int largest = -1;
    size_t k = open + 1;
    for (int g = 0; g < groups; ++g) {
        while (k < close && blank(t[k])) ++k;
        if (k >= close || t[k] != '(') return 100;
        ++k;
        for (;;) {
            while (k < close && blank(t[k])) ++k;
            size_t b = k;
            while (k < close && t[k] != ')' && t[k] != ',' && !blank(t[k])) ++k;
            std::string id = t.substr(b, k - b);
            while (k < close && blank(t[k])) ++k;
            // Nothing between two separators, as in "(1,,2)", or an empty pair of parentheses ends
            // here.
            if (id.empty()) return 102;
            // The limit of nine digits keeps the value within a 32-bit int, so atoi cannot
            // overflow.
            if (id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9) return 104;
            int n = atoi(id.c_str());
            if (n > largest) largest = n;
            // Handed out before the range test, so that the message for 108 can name the ID that
            // broke it.
            if (largest_out) *largest_out = largest;
            // IDs must lie below the number of places and may not repeat. Together these two rules
            // mean that the set is complete from 0 up, with no separate search for gaps. In
            // "{(0,1,7)}" there are three places, so 7 is refused.
            if (n >= slots) return 108;
            if (static_cast<size_t>(n) >= used.size())
                used.resize((static_cast<size_t>(n) / 512 + 1) * 512, 0);
            if (used[static_cast<size_t>(n)]) return 110;
            used[static_cast<size_t>(n)] = 1;
            if (k < close && t[k] == ')') {
                ++k;
                break;
            }
            if (k < close && t[k] == ',') ++k;
        }
    }
    // After the last group nothing but blanks may stand before the closing brace.
    for (; k < close; ++k)
        if (!blank(t[k])) return 112;
    return 0;
}

// Gives 0 for a valid or empty text and -1 otherwise. With quiet set, neither the dialog nor
// found_errors is touched, so the result is the only sign of failure.
int build_check_geometry(BldProc *p, const char *text, int quiet) {
    int largest = 0;
    int code = geometry_code(p, text, &largest);
    if (code == 0) return 0;
    if (!quiet) {
        bld_dialog(1, "error", bld_catalog(33, geometry_number(code), geometry_message(code), largest), 205);
        found_errors = 1;
    }
    return -1;
}

// Joins one string of task IDs per node into a geometry expression: "0 1" and "2" become
// "{(0,1)(2)}". On failure it returns an empty string and puts the message in *error. On success
// *error is left alone.
std::string build_save_geometry(const std::vector<std::string> &nodes, std::string *error) {
    std::string out = "{";
    std::vector<char> used(512, 0);
    int largest = -1, count = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
        const std::string &f = nodes[k];
        // Each node needs at least one digit. The message counts nodes from 1, hence k + 1.
        if (f.find_first_of("0123456789") == std::string::npos) {
            *error =
                bld_catalog(33, 243, "2539-163 A task ID is needed for Node %1$d.", static_cast<int>(k + 1));
            return "";
        }
        std::vector<std::string> ids;
        std::string cur;
        // The added space ends the last ID, so it needs no separate step after the loop. Runs of
        // separators give no empty IDs.
        for (char c : f + " ") {
            if (c == ' ' || c == ',' || c == '\t') {
                if (!cur.empty()) ids.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        out += "(";
        for (size_t i = 0; i < ids.size(); ++i) {
            int n = atoi(ids[i].c_str());
            if (n > largest) largest = n;
            if (static_cast<size_t>(n) >= used.size())
                used.resize((static_cast<size_t>(n) / 512 + 1) * 512, 0);
            // The map covers all nodes, so an ID repeated on another node is caught as well. The
            // message names the node where the second one stands.
            if (used[static_cast<size_t>(n)]) {
                *error = bld_catalog(33, 244, "2539-164 Task ID %1$d on Node %2$d is a duplicate.", n,
                                     static_cast<int>(k + 1));
                return "";
            }
            used[static_cast<size_t>(n)] = 1;
            ++count;
            // Written from the number and not from the typed text, so 007 comes out as 7.
            out += (i ? "," : "") + std::to_string(n);
        }
        out += ")";
    }
    out += "}";
    // Duplicates were refused above, so a count one higher than the largest ID means that 0 to
    // largest are all there. IDs 0, 1 and 3 give 3 - 1 = 2, which is not 3, and 2 is then listed
    // as missing.
    if (count > 0 && count - 1 == largest) return out;
    std::string missing;
    // When no ID was given at all, largest is still -1. The lower bound of 0 makes the message
    // name task 0.
    for (int n = 0; n <= std::max(largest, 0); ++n)
        if (static_cast<size_t>(n) >= used.size() || !used[static_cast<size_t>(n)])
            missing += std::to_string(n) + " ";
    *error = bld_catalog(33, 245, "2539-165 These task IDs are missing from the specified range: %1$s",
                         missing.c_str());
    return "";
}

// ---- consumable resources ----

namespace {

// These are the two resources whose value may carry a unit and must be at least 1. Composing and
// parsing both ask here.
bool memory_name(const std::string &n) {
    return strcasecmp(n.c_str(), "ConsumableMemory") == 0 ||
           strcasecmp(n.c_str(), "ConsumableVirtualMemory") == 0;
}

// "b", "w", or one of k m g t p e followed by b or w, lower case.
bool unit_ok(const std::string &u) {
    if (u == "b" || u == "w") return true;
    return u.size() == 2 && strchr("kmgtpe", u[0]) && (u[1] == 'b' || u[1] == 'w');
}

}  // namespace

// Writes the filled fields as one resource statement. A cpu field of 2 and a memory field of "100
// mb" give "ConsumableCpus(2) ConsumableMemory(100mb) ", with a blank after each entry. The first
// bad field stops the work with a message in *error and an empty result.
std::string build_compose_resources(const std::vector<ResourceField> &fields, int cpu_check,
                                    std::string *error) {
    std::string out;
    for (const ResourceField &f : fields) {
        size_t b = f.value.find_first_not_of(' ');
        // A blank field means that the resource is not requested, so it is left out.
        if (b == std::string::npos) continue;
        std::string v = f.value.substr(b);
        out += f.name + "(";
        if (memory_name(f.name)) {
            // The number runs up to the first space or letter, and what follows the spaces is
            // taken as the unit.
            size_t e = 0;
            while (e < v.size() && v[e] != ' ' && !isalpha(static_cast<unsigned char>(v[e]))) ++e;
            std::string digits = v.substr(0, e);
            if (digits.empty()) {
                *error = bld_catalog(
                    33, 270,
                    "2539-190 The value %1$s in the input field for %2$s does not start with an integer.",
                    v.c_str(), f.name.c_str());
                return "";
            }
            if (atoll(digits.c_str()) < 1) {
                *error = bld_catalog(
                    33, 266, "2539-186 The resource requirement %1$s must have a value greater than zero.",
                    f.name.c_str());
                return "";
            }
            size_t u = e;
            while (u < v.size() && v[u] == ' ') ++u;
            size_t ue = v.find(' ', u);
            std::string unit = v.substr(u, ue == std::string::npos ? std::string::npos : ue - u);
            if (unit.empty()) {
                // Without a unit a blank is written before the closing parenthesis, and
                // build_parse_resources skips it when reading the text back.
                out += digits + " ";
            } else if (unit_ok(unit)) {
                out += digits + unit;
            } else {
                *error =
                    bld_catalog(33, 269, "2539-189 Unexpected value %1$s is found in input field for %2$s.",
                                v.c_str(), f.name.c_str());
                return "";
            }
        } else {
            if (strcasecmp(f.name.c_str(), "ConsumableCpus") == 0) {
                long long n = atoll(v.c_str());
                // With cpu_check at 0 a request for zero cpus is allowed, otherwise the least is
                // 1.
                if (cpu_check == 0 && n < 0) {
                    *error = bld_catalog(33, 304,
                                         "2539-121 The resource requirement %1$s must have a value greater "
                                         "than or equal to zero.",
                                         f.name.c_str());
                    return "";
                }
                if (cpu_check != 0 && n < 1) {
                    *error = bld_catalog(
                        33, 266,
                        "2539-186 The resource requirement %1$s must have a value greater than zero.",
                        f.name.c_str());
                    return "";
                }
            }
            // Resources other than memory are written as typed, apart from the leading spaces
            // removed above.
            out += v;
        }
        out += ") ";
    }
    // An empty result also comes from fields that are all blank, so an empty *error is what tells
    // the caller that nothing failed.
    error->clear();
    return out;
}

// Reads a resource statement into pairs of name and value. "ConsumableMemory(100 mb)" gives
// ConsumableMemory with 100mb, if that resource is configured. It stops with -1 and a logged
// message at the first error, and pairs found before that stay in shown. Empty text gives 0.
int build_parse_resources(const char *text, const std::vector<std::string> &configured, int cpu_check,
                          std::vector<std::pair<std::string, std::string>> *shown) {
    std::string t = text ? text : "";
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == ' ') {
            ++i;
            continue;
        }
        if (!isalpha(static_cast<unsigned char>(t[i]))) {
            xzelva_dprintf(0x81 | D_NLS, 33, 271, "2539-191 Syntax error in resource requirement: %1$s.\n",
                           t.c_str() + i);
            return -1;
        }
        // A name ends at a space or an opening parenthesis, so digits directly after it belong to
        // the name.
        size_t b = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '(') ++i;
        std::string name = t.substr(b, i - b);
        while (i < t.size() && t[i] == ' ') ++i;
        if (!IsAValidConsumableResourceName(name.c_str())) {
            xzelva_dprintf(0x81 | D_NLS, 33, 287,
                           "2539-200 The string \"%1$s\" is not a valid consumable resource name.\n",
                           name.c_str());
            return -1;
        }
        // After the spaces either an opening parenthesis or a digit must follow; the end of the
        // text counts as a missing value.
        if (i >= t.size() || !(t[i] == ' ' || t[i] == '(' || isdigit(static_cast<unsigned char>(t[i])))) {
            xzelva_dprintf(0x81 | D_NLS, 33, 264,
                           "2539-184 The resource requirement %1$s does not have a value.\n", name.c_str());
            return -1;
        }
        if (t[i] == '(') {
            ++i;
            while (i < t.size() && t[i] == ' ') ++i;
        }
        size_t vb = i;
        while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
        std::string value = t.substr(vb, i - vb);
        // The message quotes what stands up to the closing parenthesis, or "()" when there is
        // nothing to quote.
        if (value.empty()) {
            size_t e = t.find(')', vb);
            std::string read = e == std::string::npos ? t.substr(vb) : t.substr(vb, e - vb);
            xzelva_dprintf(0x81 | D_NLS, 33, 265,
                           "2539-185 The resource requirement %1$s does not have a valid value: %2$s.\n",
                           name.c_str(), read.empty() ? "()" : read.c_str());
            return -1;
        }
        long long n = atoll(value.c_str());
        bool cpus = strcasecmp(name.c_str(), "ConsumableCpus") == 0;
        // The same lower limits as in build_compose_resources: memory needs at least 1, and cpus
        // do too when cpu_check is on. Other resources may be 0.
        if ((cpus && cpu_check != 0 && n < 1) || (memory_name(name) && n < 1)) {
            // bld_catalog has already looked up and filled in the text, so it is logged through a
            // bare "%s" without D_NLS and with zeros for the message numbers.
            xzelva_dprintf(
                D_ALWAYS | D_NOHEADER, 0, 0, "%s\n",
                bld_catalog(33, 266,
                            "2539-186 The resource requirement %1$s must have a value greater than zero.",
                            name.c_str())
                    .c_str());
            return -1;
        }
        if (memory_name(name)) {
            while (i < t.size() && t[i] == ' ') ++i;
            size_t ub = i;
            // A unit ends at a space, a closing parenthesis or a digit. It may also be missing,
            // and then the value stays a plain number.
            while (i < t.size() && t[i] != ' ' && t[i] != ')' && !isdigit(static_cast<unsigned char>(t[i])))
                ++i;
            std::string unit = t.substr(ub, i - ub);
            if (!unit.empty()) {
                // An unknown unit is refused as Save refuses it.
                if (!unit_ok(unit)) {
                    xzelva_dprintf(
                        D_ALWAYS | D_NOHEADER, 0, 0, "%s\n",
                        bld_catalog(33, 269,
                                    "2539-189 Unexpected value %1$s is found in input field for %2$s.",
                                    (value + unit).c_str(), name.c_str())
                            .c_str());
                    return -1;
                }
                // Joining the two drops any spaces between number and unit, which gives the form
                // that build_compose_resources writes.
                value += unit;
            }
        }
        while (i < t.size() && t[i] == ' ') ++i;
        if (i >= t.size() || t[i] != ')') {
            xzelva_dprintf(
                0x81 | D_NLS, 33, 267,
                "2539-187 The value of the resource requirement %1$s is not followed by a \")\".\n",
                name.c_str());
            return -1;
        }
        ++i;
        bool known = false;
        // Names are matched without regard to case, and the configured spelling is the one handed
        // back. The caller may pass a null shown to have the text checked only.
        for (const auto &c : configured)
            if (strcasecmp(c.c_str(), name.c_str()) == 0) {
                known = true;
                if (shown) shown->push_back({c, value});
            }
        // An undefined resource is reported and left out, but the rest of the statement is still
        // read and the result can still be 0.
        if (!known)
            xzelva_dprintf(0x81 | D_NLS, 33, 268,
                           "2539-188 The consumable resource %1$s is not defined.  It is ignored.\n",
                           name.c_str());
    }
    return 0;
}
