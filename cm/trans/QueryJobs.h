// 31 and 147: the job query. The answer is the selected jobs, each with only its selected steps
// and the attributes the request's filter names together with a fixed core every job carries,
// then the ending integer.
#ifndef ZV_CM_QUERYJOBS_H
#define ZV_CM_QUERYJOBS_H

#include <map>

#include "UserCommand.h"
#include "stream/Vector.h"

class QueryParms;

class QueryJobs : public UserCommand {
public:
    QueryJobs(ZvStream &s, ZvMachine *m) : UserCommand(s, m) {}
    int enableRoute(Element *e) override;
    void set_thread_control() override;
    const Vector<int> *specificationVector() override;
    int do_command() override;
    int validateFailure() override;
    int check_step(cmStep *s) override;
    Element *routeValue(Context *owner, int spec, Element *e) override;
    bool filtersValue(int spec) override { return spec == ZV_STEP_REJECTED_MACHINES; }

    // The attributes every job of an answer carries, whatever the filter names.
    static const Vector<int> &coreAttributes();

private:
    QueryParms *parms_ = nullptr;
    Vector<int> wanted_;
    bool all_ = false;
    bool analysis_ = false;
    // The rejections of each step of an analysis answer, read under the step's lock.
    std::map<const Context *, Vector<string>> rejections_;
};

#endif
