// The job query: jobs with their steps, from the central manager or a job queue daemon.
#ifndef ZV_API_ZVQUERYJOBS_H
#define ZV_API_ZVQUERYJOBS_H

#include "api/ZvQuery.h"

class ZvQueryJobs : public ZvQuery {
public:
    ZvQueryJobs() : ZvQuery(JOBS) {}

protected:
    int transaction() const override { return 31; }
    bool answers(int daemon) const override { return daemon == CM || daemon == SCHEDD; }
    bool accepts(Element *e) const override;
};

#endif
