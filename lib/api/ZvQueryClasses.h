// The class query (type 6): the central manager's slot counts of every job class (transaction
// 119), each class made an object with the attributes of the local class stanza (or "default").
#ifndef ZV_API_ZVQUERYCLASSES_H
#define ZV_API_ZVQUERYCLASSES_H

#include <string>
#include <vector>

#include "api/ZvQuery.h"
#include "model/core/Element.h"

// A resource requirement of a class: name and amount.
class ZvClassResReq : public Element {
public:
    int type() const override { return ZV_TYPE_NONE; }
    bool route(ZvStream &) override { return false; }
    void clear() override {}
    std::string name;
    long long value = 0;
};

// One class of the answer.
class ZvClassInfo : public Element {
public:
    ~ZvClassInfo() override;
    int type() const override { return ZV_TYPE_NONE; }
    bool route(ZvStream &) override { return false; }
    void clear() override {}

    // Fills the attributes from the class's stanza of the configuration in force.
    void fromStanza(const std::string &class_name);

    std::string name;
    int priority = 0;
    std::vector<std::string> exclude_users, include_users, exclude_groups, include_groups, admins, nqs_query;
    int nqs_class = 0;
    std::string nqs_submit;
    int max_processors = -1, max_jobs = -1;
    std::vector<ZvClassResReq *> resreqs;
    size_t resreq_cursor = 0;
    std::string comment, ckpt_dir;
    // Hard and soft: checkpoint, wall clock, job CPU, CPU, data, core, file, stack, resident set.
    long long limits[18];
    int nice = 0, free_slots = 0, max_slots = 0, constraints = 0;
    int exec_factor = 1, max_total_tasks = -1, max_proto_instances = -1;
    std::string preempt_class, start_class;
};

class ZvQueryClasses : public ZvQuery {
public:
    enum { CLASS_TYPE = 6 };
    ZvQueryClasses() : ZvQuery(CLASS_TYPE) {}
    // "all" (1) or a class list (0x20).
    int setRequest(unsigned int flags, char **list, int filter, int cmd_type) override;

protected:
    int transaction() const override { return 119; }
    bool answers(int daemon) const override { return daemon == CM; }
    bool accepts(Element *e) const override;
    int exchange(ClientExchange &x, const std::string &host, int port, std::vector<Element *> &got,
                 int &ending) override;
    bool remoteObjects(ReturnData *rd, std::vector<Element *> &got, bool &answer_owns) override;
};

// zv_get_data on a class or one of its requirements.
int zvClassData(ZvClassInfo *c, int spec, void *value);
int zvClassResReqData(ZvClassResReq *r, int spec, void *value);

#endif
