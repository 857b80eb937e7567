/*
 * Splits a command line in one pass over its characters, gathering words in a local list that
 * replaces the held one only when the whole line is good.
 */
#include "util/ArgList.h"

void ArgList::clear() {
    // The pointer list keeps its closing null even when empty.
    words_.clear();
    ptrs_.assign(1, nullptr);
}

int ArgList::make(const char *line) {
    clear();
    if (!line) return NO_WORDS;
    std::vector<std::string> words;
    std::string word;
    // Set by an opening quote too, so '' yields an empty word.
    bool inWord = false;
    char quote = 0;
    for (const char *p = line; *p; p++) {
        char c = *p;
        if (quote) {
            // Within double quotes a backslash escapes only what would end or break the quote.
            if (quote == '"' && c == '\\' && (p[1] == '"' || p[1] == '\\'))
                c = *++p;
            else if (c == quote) {
                // Ends the quote, not the word: a"b c"d is the single word ab cd.
                quote = 0;
                continue;
            }
            word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\') {
            if (!p[1]) return TRAILING_ESCAPE;
            word += *++p;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) return OPEN_QUOTE;
    if (inWord) words.push_back(word);
    if (words.empty()) return NO_WORDS;
    words_ = std::move(words);
    ptrs_.clear();
    // Taken after the move, from the strings' final place.
    for (std::string &w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    return OK;
}
