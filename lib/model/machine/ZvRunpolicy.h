// A machine's run policy: its starter limit, the starters in use, its run classes and the texts of
// its START, SUSPEND, CONTINUE, VACATE and KILL expressions (evaluated by the configuration's
// expression language).
#ifndef ZV_MODEL_ZVRUNPOLICY_H
#define ZV_MODEL_ZVRUNPOLICY_H

#include <atomic>
#include <memory>
#include <mutex>

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Expr;
class ZvRunclass;

class ZvRunpolicy : public Context {
public:
    ZvRunpolicy();
    ~ZvRunpolicy() override;

    int sub_type() const override { return ZV_RUNPOLICY_TYPE; }
    const char *type_name() const override { return "ZvRunpolicy"; }

    // The configured limit; negative = none.
    int max_starters_setting() const { return max_starters_; }
    void max_starters(int n) { max_starters_ = n; }
    // The limit to apply: the largest int when none is set.
    int max_starters() const;
    // Counted by starts and ends under the run lock, read by the prestarter and the machine's
    // evaluation without it.
    int startersInUse() const { return std::atomic_ref<int>(const_cast<int &>(starters_in_use_)).load(); }
    void startersInUse(int n) { std::atomic_ref<int>(starters_in_use_).store(n); }
    int prestarted() const { return prestarted_; }
    void prestarted(int n) { prestarted_ = n; }

    const string &start_expr() const { return start_; }
    void start_expr(const string &t) { start_ = t; }
    // The START expression parsed: once per change of its text, however many steps it is
    // evaluated for. None when the text is empty or does not parse (the parse is not retried
    // until the text changes). Safe under a shared hold of the machine's lock.
    std::shared_ptr<const Expr> startExpression() const;
    const string &suspend_expr() const { return suspend_; }
    void suspend_expr(const string &t) { suspend_ = t; }
    const string &continue_expr() const { return continue_; }
    void continue_expr(const string &t) { continue_ = t; }
    const string &vacate_expr() const { return vacate_; }
    void vacate_expr(const string &t) { vacate_ = t; }
    const string &kill_expr() const { return kill_; }
    void kill_expr(const string &t) { kill_ = t; }

    // Run classes, walked by index; the policy holds a reference on each.
    int runclassCount() const { return runclasses_.size(); }
    ZvRunclass *runclass(int i) const;
    ZvRunclass *get_runclass(const string &name) const;
    // Appends c unless a class of its name is there; false then.
    bool add_runclass(ZvRunclass *c);
    // Takes the class of that name out; false when there is none.
    bool remove_runclass(const string &name);
    // Adds the classes of other that this policy does not have, and takes the counts of those
    // it has.
    void append_runclass_list(ZvRunpolicy *other);

    // The policy this one replaced (counted), or none.
    ZvRunpolicy *previous() const { return previous_; }
    void previous(ZvRunpolicy *p);

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvRunpolicy; }

    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    static Element *getClasses(Context *c);
    static bool setClasses(Context *c, Element *e);

protected:
    int max_starters_;
    int starters_in_use_;
    int prestarted_;
    string start_;
    string suspend_;
    string continue_;
    string vacate_;
    string kill_;
    SimpleVector<ZvRunclass *> runclasses_;
    ZvRunpolicy *previous_;

private:
    // The parse of start_ as it was when parsed; the text is compared at every use because a
    // decode writes start_ directly.
    mutable std::mutex start_parse_m_;
    mutable bool start_parsed_;
    mutable string start_parsed_text_;
    mutable std::shared_ptr<const Expr> start_parse_;
};

#endif
