/*
 * Reads a stream line by line and sorts each line into a statement, a script line, a comment or a
 * recorded problem. The caller picks the kind first, usually with typeOf, which peeks and rewinds;
 * read then clears the results of an earlier run and hands "#" lines to jcfLine or nqsLine. Both
 * add to the same statement list, and all line numbers come from the counter that nextLine
 * advances, also for continuation lines. A malformed line does not make read fail, so callers must
 * look at the problems as well. The C functions below wrap this for callers that want plain string
 * lists.
 */
#include "jcf/JcfReader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/dprintf.h"
#include "util/zvtext.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Position after blanks from i.
int skipBlanks(const string &s, int i) {
    while (i < s.length() && blank(s[i])) i++;
    return i;
}

string trimmed(const string &s, int from) {
    string t = s.substr(from);
    t.strip();
    return t;
}

bool isNqsDirective(const string &line) { return line.startsWith("#@$"); }

// "#", blanks, "@": the start of a job command file statement; gives the position after the "@".
bool isJcfDirective(const string &line, int &after) {
    if (line[0] != '#') return false;
    int i = skipBlanks(line, 1);
    // When only blanks follow the "#", i equals the line's length here, so this counts on the
    // string class allowing a read at that index.
    if (line[i] != '@') return false;
    after = i + 1;
    return true;
}

}  // namespace

int JcfReader::typeOf(FILE *f) {
    int kind = KIND_JCF;
    char buf[256];
    bool at_line_start = true;
    while (std::fgets(buf, sizeof buf, f)) {
        size_t n = std::strlen(buf);
        bool whole = n > 0 && buf[n - 1] == '\n';
        if (at_line_start) {
            string line(buf);
            int after;
            // The NQS test must come first: "#@$" also begins with "#" and "@", so the other test
            // would accept it as a job command file statement.
            if (isNqsDirective(line)) {
                kind = KIND_NQS;
                break;
            }
            if (isJcfDirective(line, after)) break;
        }
        // A line longer than the buffer arrives in several pieces. Only a piece that follows a
        // line end is tested, so "#@" in the middle of a long line is not taken for a directive.
        at_line_start = whole;
    }
    std::rewind(f);
    return kind;
}

bool JcfReader::nextLine(FILE *f, string &out) {
    out.clear();
    std::vector<char> buf;
    int c;
    bool any = false, cut = false, nul = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == 0) nul = true;
        // Characters past the limit are dropped but still read up to the line end; stopping here
        // would make the rest of the line look like a new line.
        if (buf.size() < static_cast<size_t>(MAX_LINE))
            buf.push_back(static_cast<char>(c));
        else
            cut = true;
    }
    if (!any) return false;
    line_no_++;
    if (nul) {
        // Read as text the line would end at the byte and say something else than it holds.
        problem(line_no_, "the line holds a NUL byte");
        // The text stays empty but the line is counted, so later line numbers remain right and the
        // caller stores neither a statement nor a script line.
        return true;
    }
    out.append(buf.data(), buf.size());
    if (cut) problem(line_no_, string::format("the line is longer than %d characters", MAX_LINE));
    return true;
}

bool JcfReader::read(FILE *f, int kind) {
    if (!f) return false;
    statements_.clear();
    problems_.clear();
    script_.clear();
    line_no_ = 0;
    string line;
    while (nextLine(f, line)) {
        if (line[0] != '#') {
            string t = line;
            if (!t.strip().empty()) script_.push_back(line);
            continue;
        }
        if (kind == KIND_NQS)
            nqsLine(line);
        else
            jcfLine(f, line);
    }
    // A read error also ends the loop above, as getc gives EOF for both; without this test a
    // partly read file would pass as complete.
    if (std::ferror(f)) return false;
    if (kind == KIND_NQS) {
        // A script is one step: close it as a job command file's last step is closed.
        JcfStatement q;
        q.keyword = "queue";
        q.line = line_no_;
        statements_.push_back(q);
    }
    return true;
}

void JcfReader::jcfLine(FILE *f, const string &first) {
    int after;
    if (!isJcfDirective(first, after)) return;  // a comment
    int start_line = line_no_;
    string text = trimmed(first, after);
    // Continuation lines: a trailing "\" joins the next comment line (its "#" and "@" dropped).
    while (text.endsWith("\\")) {
        // Only the backslash goes; blanks before it stay and separate the joined parts, since the
        // next part is trimmed. "a \" followed by "# b" gives "a b", while "a\" gives "ab".
        text = text.substr(0, text.length() - 1);
        string next;
        if (!nextLine(f, next)) {
            problem(start_line, "the file ends inside a continued statement");
            return;
        }
        if (next[0] != '#') {
            problem(line_no_, "a continued statement must go on in a \"#\" line");
            string t = next;
            // The line has already been taken from the stream, so it is kept as script here or it
            // would be lost.
            if (!t.strip().empty()) script_.push_back(next);
            return;
        }
        int i = skipBlanks(next, 1);
        if (next[i] == '@') i++;
        string more = trimmed(next, i);
        if (text.length() + more.length() > MAX_LINE) {
            problem(start_line, string::format("the statement is longer than %d characters", MAX_LINE));
            return;
        }
        text += more;
    }
    text.strip();
    if (text.empty()) {
        problem(start_line, "a statement must read \"# @ keyword = value\"");
        return;
    }
    int k = 0;
    while (k < text.length() && !blank(text[k]) && text[k] != '=') k++;
    JcfStatement st;
    st.keyword = text.substr(0, k);
    st.keyword.toLower();
    st.line = start_line;
    int i = skipBlanks(text, k);
    if (i < text.length()) {
        if (text[i] != '=') {
            problem(start_line, "a statement must read \"# @ keyword = value\"");
            return;
        }
        // Only the first "=" separates, so "environment = A=1" has the value "A=1". "output ="
        // gives an empty value with has_value set, which differs from a bare keyword.
        st.value = trimmed(text, i + 1);
        st.has_value = true;
    }
    statements_.push_back(st);
}

void JcfReader::nqsLine(const string &line) {
    if (!isNqsDirective(line)) return;
    int i = skipBlanks(line, 3);
    if (i >= line.length()) return;  // a bare "#@$" ends nothing we keep
    if (line[i] != '-') {
        problem(line_no_, "an NQS directive must read \"#@$-option [value]\"");
        return;
    }
    int k = i + 1;
    while (k < line.length() && !blank(line[k])) k++;
    JcfStatement st;
    // For "#@$-lT 60", i is 3 and k is 6, so the keyword is the two characters from index 4, "lT",
    // and the value is "60". Unlike the other kind, the case is kept.
    st.keyword = line.substr(i + 1, k - i - 1);
    st.line = line_no_;
    string v = trimmed(line, k);
    if (!v.empty()) {
        st.value = v;
        st.has_value = true;
    }
    if (st.keyword.empty()) {
        problem(line_no_, "an NQS directive must read \"#@$-option [value]\"");
        return;
    }
    statements_.push_back(st);
}

namespace {

char **toList(const JcfReader &r) {
    for (const JcfReader::Problem &p : r.problems())
        dprintfx(D_ALWAYS, 0, "line %d: %s; the line is skipped.\n", p.line, p.text.c_str());
    if (r.statements().empty()) return nullptr;
    size_t n = r.statements().size();
    // Two slots for each statement plus a closing null pair: two statements take six slots, and
    // calloc leaves the last two null.
    char **list = static_cast<char **>(std::calloc(2 * n + 2, sizeof(char *)));
    size_t k = 0;
    for (const JcfStatement &st : r.statements()) {
        list[k++] = strdupx(st.keyword.c_str());
        list[k++] = st.has_value ? strdupx(st.value.c_str()) : nullptr;
    }
    return list;
}

}  // namespace

int type_of_input_file(FILE *f) { return f ? JcfReader::typeOf(f) : JcfReader::KIND_JCF; }

char **read_torvane_file(FILE *f, int, int) {
    JcfReader r;
    if (!r.read(f, JcfReader::KIND_JCF)) return nullptr;
    return toList(r);
}

char **read_nqs_file(FILE *f, int) {
    JcfReader r;
    if (!r.read(f, JcfReader::KIND_NQS)) return nullptr;
    return toList(r);
}

void free_strings(char **list) {
    if (!list) return;
    // Steps by pairs and tests only the keyword, because a null value inside the list does not
    // mark its end.
    for (size_t k = 0; list[k]; k += 2) {
        std::free(list[k]);
        std::free(list[k + 1]);
    }
    std::free(list);
}

char *zv_getline(FILE *f) {
    thread_local std::string line;
    if (!f) return nullptr;
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // An empty line gives a pointer to an empty text, so callers can tell it from the null at the
    // end of the file.
    return any ? &line[0] : nullptr;
}

int ckcommentln(const char *line) {
    if (!line || line[0] != '#') return 0;
    int after;
    return isJcfDirective(string(line), after) ? 0 : 1;
}
