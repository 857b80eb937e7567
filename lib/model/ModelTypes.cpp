// The allocation hooks of the job side of the data model and of the configuration's routed records,
// registered by sub-type for decoding.
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/core/Context.h"
#include "model/job/Credential.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/machine/RSetReq.h"
#include "model/job/Reservation.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/model_records.h"

namespace {
template <class T>
Context *make() {
    return T::allocate();
}
}  // namespace

void zv_register_model_types() {
    Context::registerAlloc(ZV_JOB_TYPE, make<Job>);
    Context::registerAlloc(ZV_STEP_TYPE, make<Step>);
    Context::registerAlloc(ZV_STEPLIST_TYPE, make<StepList>);
    Context::registerAlloc(ZV_STEPVARS_TYPE, make<StepVars>);
    Context::registerAlloc(ZV_NODE_TYPE, make<Node>);
    Context::registerAlloc(ZV_NODEMACHINEUSAGE_TYPE, make<NodeMachineUsage>);
    Context::registerAlloc(ZV_TASK_TYPE, make<Task>);
    Context::registerAlloc(ZV_TASKVARS_TYPE, make<TaskVars>);
    Context::registerAlloc(ZV_TASKINSTANCE_TYPE, make<TaskInstance>);
    Context::registerAlloc(ZV_STATUS_TYPE, make<Status>);
    Context::registerAlloc(ZV_CREDENTIAL_TYPE, make<Credential>);
    Context::registerAlloc(ZV_LIMIT_TYPE, make<ZvLimit>);
    Context::registerAlloc(ZV_ADAPTERREQ_TYPE, make<AdapterReq>);
    Context::registerAlloc(ZV_RESERVATION_TYPE, make<Reservation>);
    Context::registerAlloc(ZV_CLUSTERINFO_TYPE, make<ClusterInfo>);
    Context::registerAlloc(ZV_CLUSTERFILE_TYPE, make<ClusterFile>);
    Context::registerAlloc(ZV_RUSAGE_TYPE, make<Rusage>);
    Context::registerAlloc(ZV_DISPATCHUSAGE_TYPE, make<DispatchUsage>);
    // A step carries its resource-set request, so every program that reads steps needs these.
    Context::registerAlloc(ZV_RSETREQ_TYPE, &RSetReq::allocContext);
    Context::registerAlloc(ZV_MCMREQ_TYPE, &McmReq::allocContext);
    Context::registerAlloc(ZV_CLUSTER_TYPE, make<ZvCluster>);
    Context::registerAlloc(ZV_MCLUSTER_TYPE, make<ZvMCluster>);
    Context::registerAlloc(ZV_MCLUSTERUSAGE_TYPE, make<ZvMClusterUsage>);
    zv_register_model_records();
}
