// Splits a job command file (or an NQS script) into statements: "# @ keyword = value" lines, with
// a trailing "\" continuing a statement on the next comment line. Keywords of job command files
// are lower-cased, values trimmed. Lines not beginning with "#" and not empty are the script.
// The reader checks only the shape of lines; keywords and values are the parser's business.
#ifndef ZV_JCF_JCFREADER_H
#define ZV_JCF_JCFREADER_H

#include <cstdio>
#include <vector>

#include "text/zvstring.h"

struct JcfStatement {
    string keyword;
    string value;
    bool has_value = false;  // false for "queue" and NQS directives without a value
    int line = 0;            // the statement's first line
};

class JcfReader {
public:
    enum Kind { KIND_JCF = 1, KIND_NQS = 2 };
    // Longest line, and longest statement after continuation lines are joined: the size of the
    // expression work area, so that no accepted requirements text is cut later.
    static constexpr int MAX_LINE = 24832;

    struct Problem {
        int line;
        string text;
    };

    // NQS when the first directive line is an NQS one ("#@$"), else a job command file. The
    // stream is rewound.
    static int typeOf(FILE *f);

    // Reads the whole stream as that kind; false when it could not be read at all.
    bool read(FILE *f, int kind);

    const std::vector<JcfStatement> &statements() const { return statements_; }
    const std::vector<Problem> &problems() const { return problems_; }
    const std::vector<string> &script() const { return script_; }
    int lines() const { return line_no_; }

private:
    // The next line without its end; false at the end of the stream. An overlong line is cut
    // to MAX_LINE and reported.
    bool nextLine(FILE *f, string &out);
    void problem(int line, const char *text) { problems_.push_back(Problem{line, string(text)}); }
    void jcfLine(FILE *f, const string &line);
    void nqsLine(const string &line);

    std::vector<JcfStatement> statements_;
    std::vector<Problem> problems_;
    std::vector<string> script_;
    int line_no_ = 0;
};

// The library's C forms, as the interface's builder reads files: a list of keyword and value
// pairs closed by a null keyword (a statement without a value has a null value), or null when
// nothing could be read. Shape problems are logged and the lines skipped.
int type_of_input_file(FILE *f);
char **read_torvane_file(FILE *f, int kind, int flags);
char **read_nqs_file(FILE *f, int flags);
void free_strings(char **list);
// The next line of f without its line end, or null at the end of the file. The text stays valid
// until the calling thread's next call.
char *zv_getline(FILE *f);
// Non-zero for a comment line: one that begins with "#" and is not a statement ("# @ ...", or an
// NQS directive "#@$...").
int ckcommentln(const char *line);

#endif
