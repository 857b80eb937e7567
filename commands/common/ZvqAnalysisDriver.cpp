// zvq -s: the snapshot of the cluster, the fixed order of the checks and the placement.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/ApiReport.h"
#include "api/ZvQueryJobs.h"
#include "api/ZvQueryMachines.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ZvqAnalysis.h"
#include "common/ZvqLong.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Reservation.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"

namespace {

// Queries whose answers the snapshot still points into: machine records hold the ZvMachine objects
// they returned, so these stay until Free_ZVQDS_Snapshot. A query whose results are used up on the
// spot, as in readActiveSteps, is freed there and not put here.
std::vector<ZvQuery *> kept_queries;
// Jobs behind the step pointers in global_active_jobsteps. Freeing one earlier would leave those
// records dangling.
std::vector<_zvq_job *> kept_jobs;
// Separate records for the machines of a host list; hostlist_machines points here only when a host
// list was given, otherwise at the cluster list and this stays empty.
MachList hostlist_copy;

const char *cmName() {
    return ApiProcess::theApiProcess ? ApiProcess::theApiProcess->centralManager().c_str() : "";
}

// Ends the process with status 1, so callers need no return after it. They leave out error -6,
// which falls through to their own message for an empty answer.
[[noreturn]] void receiveError(const char *daemon, const char *host) {
    zvqds_msg(15, 112,
              "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
              MyName, daemon, host ? host : "");
    exit(1);
}

// The central manager has just started and its jobs are not all in: said, and no analysis made.
void notReady(int err) {
    // Any other error returns to the caller, which goes on to its own tests. Callers therefore ask
    // this first, before the general receive error or the message for an empty answer can be
    // printed.
    if (!ZvQuery::notWhole(err)) return;
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s\n", MyName, ApiReport::text().c_str());
    exit(1);
}

// States counted as active when the central manager's steps are read. None of them is among the
// waiting states 0, 18 and 19 that Analyse_ZVQDS_Step tests.
bool isActive(int state) { return state == 1 || state == 2 || state == 3 || state == 22; }

// Step ids of the steps the central manager has active, grouped by their job queue daemons.
void readActiveSteps() {
    static const int wanted[] = {22013, 22001, 22003, 22002, 22010, 22009, 6001, 40006,
                                 40012, 23004, 42003, 40051, 40052, 40010, 40048};
    ZvQueryJobs *q = new ZvQueryJobs;
    q->setRequest(1, nullptr, 0, 0);
    for (int w : wanted) q->addSpecification(w);
    int count = 0, err = 0;
    // A first argument of 2 goes with the central manager and no host; readScheddSteps passes 1
    // with the host of the job queue daemon.
    Job *j = static_cast<Job *>(q->getObjs(2, nullptr, &count, &err));
    if (!j) notReady(err);
    if (!j && err < 0 && err != -6) receiveError("Zelva_negotiator", cmName());
    if (!j || count == 0) {
        zvqds_msg(14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        exit(1);
    }
    for (int k = 0; k < count && j; k++, j = static_cast<Job *>(q->nextObj())) {
        _zvq_job *zj = Create_ZVQ_JOB(j);
        // Skipping a job still advances to the next object, since that call sits in the loop
        // header.
        if (!zj) continue;
        for (int i = 0; i < zj->step_count && zj->steps[i]; i++)
            if (isActive(zj->steps[i]->state)) {
                // The name is allocated for the caller, so it is freed as soon as it has been
                // recorded.
                char *id = procId_to_procName(zj->steps[i]);
                AddStepTo_ZVQ_ScheddMachines(id);
                free(id);
            }
        // Only step ids outlive this loop, so both the job and the query can go at once.
        Free_ZVQ_JOB(zj);
    }
    q->freeObjs();
    delete q;
}

// Each job queue daemon's own record of its active steps.
void readScheddSteps() {
    // Second pass over the hosts collected by readActiveSteps. A daemon that answers with no jobs
    // is passed over, and its steps get no record in global_active_jobsteps.
    for (ZVQ_SCHEDD_MACHINE *sm : zvq_schedd_machines) {
        ZvQueryJobs *q = new ZvQueryJobs;
        // Handed over before the request is made, so the early continue below does not lose the
        // query.
        kept_queries.push_back(q);
        q->setRequest(1, nullptr, 0, 0);
        int count = 0, err = 0;
        Job *j = static_cast<Job *>(q->getObjs(1, sm->host.c_str(), &count, &err));
        if (!j && err < 0 && err != -6) receiveError("Zelva_schedd", sm->host.c_str());
        if (!j || count == 0) continue;
        for (int k = 0; k < count && j; k++, j = static_cast<Job *>(q->nextObj())) {
            _zvq_job *zj = Create_ZVQ_JOB(j);
            if (!zj) continue;
            kept_jobs.push_back(zj);
            for (int i = 0; i < zj->step_count && zj->steps[i]; i++) {
                char *id = procId_to_procName(zj->steps[i]);
                // The central manager's list decides which steps count, not the state in the
                // daemon's record: if the daemon returns steps 0 and 1 of a job and only 1 was
                // listed, one record is made.
                if (id && std::find(sm->step_ids.begin(), sm->step_ids.end(), id) != sm->step_ids.end())
                    global_active_jobsteps.push_back(new ZVQ_ACTIVE_JOBSTEP{id, zj->steps[i]});
                free(id);
            }
        }
    }
}

// Builds the cluster's machine records in passes, because the fabric counts are taken over all
// machines. It needs the active steps to have been read already, as they are added to the machines
// at the end.
void readMachines() {
    ZvQueryMachines *q = new ZvQueryMachines;
    if (q->setRequest(1, nullptr, 0, 0) < 0) {
        delete q;
        InternalErrors();
    }
    kept_queries.push_back(q);
    int count = 0, err = 0;
    std::vector<ZvMachine *> machines;
    Element *e = q->getObjs(2, nullptr, &count, &err);
    if (!e) notReady(err);
    if (!e && err < 0 && err != -6) receiveError("Zelva_negotiator", cmName());
    if (!e || count == 0) {
        zvqds_msg(7, 33,
                  "%1$s: 2512-177 Unable to obtain machine status information from the central manager.\n",
                  MyName);
        exit(1);
    }
    for (int k = 0; k < count && e; k++, e = q->nextObj())
        if (ZvMachine *m = dynamic_cast<ZvMachine *>(e)) machines.push_back(m);
    // One machine with such an adapter sets this for the whole cluster. It later decides whether a
    // striped step must also pass the second placement phase in placeStep.
    is_mt3b_vorlen = 0;
    for (ZvMachine *m : machines)
        if (MachineHasAggegateAdapter(m)) {
            is_mt3b_vorlen = 1;
            break;
        }
    cluster_swf_count = 0;
    for (ZvMachine *m : machines) {
        Update_global_static_machine_connectivity(ZVQDS_MachineStaticConnectivity(m));
        // The largest fabric count of any one machine, not a sum: machines with 2 and 4 entries
        // give 4.
        cluster_swf_count =
            std::max(cluster_swf_count, static_cast<int>(ZVQDS_MachineConnectivity(m).size()));
    }
    // Read only after every machine has been merged into the global vector, since its size is the
    // count.
    static_swf_count = static_cast<int>(global_static_machine_connectivity.size());
    int index = 0;
    for (ZvMachine *m : machines) {
        ZVQ_MACH_INFO *i = new ZVQ_MACH_INFO;
        // The index equals the record's position in cluster_all_machines; host-list copies are
        // numbered anew for their own list.
        i->index = index++;
        i->machine = m;
        i->lists = new ZVQ_MACH_LISTS;
        i->lists->consumable_res = GetMachineConsumableResources(m);
        GetSwitchAdapterInfo(m, i->lists);
        GetMultilinkAdapterInfo(m, i->lists);
        GetNonSwitchAdapterInfo(m, i->lists);
        cluster_all_machines.push_back(i);
    }
    // These two take no list and work on the snapshot's globals, so the machine list has to be
    // complete before they run.
    AddActiveJobStepsInfoToMachines();
    ComputeConfigAvailableInitiators();
}

void buildHostList() {
    if (!ZVQDS_HasHostList()) {
        // With no host list this is an alias, not a copy, so a change to a record through either
        // name is seen through both.
        hostlist_machines = &cluster_all_machines;
        return;
    }
    hostlist_machines = &hostlist_copy;
    for (int k = 0; k < Host_List_len; k++) {
        const char *h = Host_List[k];
        ZVQ_MACH_INFO *c = find_zvq_mach_info(h, &cluster_all_machines);
        if (!c) {
            zvqds_msg(
                14, 574,
                "%1$s: 2512-425 Machine \"%2$s\" specified in the host list is not known to the Central "
                "Manager. Ignored.\n",
                MyName, h);
            continue;
        }
        // A host named twice counts once: a list of A, B, A gives two records, with indexes 0 and
        // 1.
        if (find_zvq_mach_info(h, &hostlist_copy)) continue;
        // A shallow copy: the lists still belong to the cluster record and must not be deleted
        // through this one. The blocking record pointer is copied too, so it has to be brought up
        // to date whenever blocking records are made later.
        ZVQ_MACH_INFO *i = new ZVQ_MACH_INFO(*c);
        i->index = static_cast<int>(hostlist_copy.size());
        hostlist_copy.push_back(i);
    }
    // Unknown hosts alone are just reported and left out; the query is given up only when no known
    // machine remains.
    if (hostlist_copy.empty()) {
        zvqds_msg(14, 575,
                  "%1$s: 2512-426 None of the machines in the specified host list is known to the Central "
                  "Manager.\n",
                  MyName);
        AbortQuery();
    }
}

// The placement of a step that passed every check: 1 success, 0 failure reported, -1 error.
int placeStep(_zvq_step *s, const ReqList &node, const ReqList &machine, bool sw) {
    bool blocking = ZVQDS_IsBlocking(s);
    // Gives both placement routines one call form, so the fabric loops below do not depend on the
    // blocking kind.
    auto assign = [&](int f, MachList *l, const REQ_SW_ADAPTER *r) {
        return blocking ? PseudoAssignBlockingStep(s, f, node, machine, l, r)
                        : PseudoAssignNonBlockingStep(s, f, node, machine, l, r);
    };
    // Makes new blocking records, then updates the host-list and fabric copies, which hold their
    // own pointers to them. For a step without blocking it does nothing and succeeds.
    auto blockRecords = [&]() {
        if (!blocking) return 0;
        if (CreateBlockingRecords(s) < 0) return -1;
        Update_hostlist_fabricn_hostlist_machines();
        return 0;
    };
    auto fail = [&]() {
        blocking ? Print_ZVQDS_BlockingFailReport(s) : Print_ZVQDS_NonBlockingFailReport(s);
    };
    if (blockRecords() < 0) return -1;
    // Without adapter needs the fabric does not matter: one attempt on the whole host list, with
    // fabric 0 and no adapter requirement.
    if (!sw) {
        int rc = assign(0, hostlist_machines, nullptr);
        if (rc < 0) return -1;
        if (rc == 1)
            Print_ZVQDS_BasicSuccessReport(s);
        else
            fail();
        return 0;
    }
    REQ_SW_ADAPTER_INFO info;
    if (ComputeSwitchRequirements(s, &info) < 0) return -1;
    REQ_SW_ADAPTER req;
    ComputeNonStripedAdapterRequirements(&info, &req);
    bool striped = StepHasStripedAdapterReq(&info) != 0;
    bool phase = false;
    // First phase: one fabric that can take the step is enough. With three fabrics, the first
    // having no machines and the second accepting, the third is not tried; a plain step is then
    // reported as a success, while a striped one goes on below.
    for (int f = 0; f < effective_swf_count && !phase; f++) {
        if (f < static_cast<int>(fabricn_hostlist_machines.size()) && !fabricn_hostlist_machines[f].empty()) {
            // Each fabric is tried with new blocking records, so one attempt does not start from
            // the records of the last.
            if (blockRecords() < 0) return -1;
            int rc = assign(f, &fabricn_hostlist_machines[f], &req);
            if (rc < 0) return -1;
            if (rc == 1) {
                if (!striped) {
                    Print_ZVQDS_BasicSuccessReport(s);
                    return 0;
                }
                phase = true;
            }
        }
        // Such a step may use fabric 0 only. Reaching this point means that fabric had no machines
        // or could not take the step, so the others are not tried.
        if (f == 0 && !striped && step_has_user_space_kcs0_or_sn_single_requirement == 1) {
            blocking ? Print_ZVQDS_BlockingFabricZeroFailReport(s)
                     : Print_ZVQDS_NonBlockingFabricZeroFailReport(s);
            return 0;
        }
    }
    if (!phase) {
        fail();
        return 0;
    }
    // Without aggregate adapters in the cluster, the first phase already settles a striped step.
    if (!is_mt3b_vorlen) {
        Print_ZVQDS_BasicSuccessReport(s);
        return 0;
    }
    // Second phase: req is overwritten with the striped amounts and the message buffers are set up
    // again, so that reports concern this phase.
    ComputeStripedAdapterRequirements(&info, &req);
    Set_ZVQDS_MessageBuffers(s);
    int e = effective_swf_count, st = static_swf_count;
    if (e > st) return -1;
    // Some fabrics known from the static connectivity are not reachable from the target machines.
    // With 2 effective and 4 static fabrics and connectivity 1, 1, 0, 1, fabric 2 is skipped and
    // fabric 3 is reported. If none qualifies the counts cannot be explained, and the caller shows
    // the error report.
    if (e < st) {
        for (int f = e; f < st; f++)
            if (global_static_machine_connectivity[static_cast<size_t>(f)] == 1) {
                Show_No_Connection_To_Fabric(s, f);
                return 0;
            }
        return -1;
    }
    // Here every fabric with machines must take the step, and the first refusal ends the loop. A
    // fabric without machines is passed over only if its static connectivity is 0.
    for (int f = 0; f < e; f++) {
        if (f < static_cast<int>(fabricn_hostlist_machines.size()) && !fabricn_hostlist_machines[f].empty()) {
            if (blockRecords() < 0) return -1;
            int rc = assign(f, &fabricn_hostlist_machines[f], &req);
            if (rc < 0) return -1;
            if (rc == 0) {
                blocking ? Print_ZVQDS_StripedBlockingFailReport(s, f)
                         : Print_ZVQDS_StripedNonBlockingFailReport(s, f);
                return 0;
            }
        } else if (global_static_machine_connectivity[static_cast<size_t>(f)] != 0) {
            Show_No_Connection_To_Fabric(s, f);
            return 0;
        }
    }
    Print_ZVQDS_BasicSuccessReport(s);
    return 0;
}

}  // namespace

// Sorts out the steps that need no analysis, then runs the checks in order until one stops, and
// tries a placement only if none did. Snapshot lists must be filled beforehand. The long listing
// comes first and is printed for steps that are not waiting, too.
void Analyse_ZVQDS_Step(_zvq_step *s, Job *job) {
    bool waiting = s->state == 0 || s->state == 18 || s->state == 19;
    if (job) DisplayStepLong(4, s, 4, job);
    if (!waiting) {
        ShowNonWaitingDiag(s);
        return;
    }
    if (s->state == 18) {
        ShowDeferredDiag(s);
        return;
    }
    if (scheduler_is_api) {
        zvqds_newline();
        zvqds_msg(
            14, 680,
            "The configuration keyword SCHEDULER_TYPE is set to API. zvq -s analysis may not be able to "
            "provide valid diagnostic information when an External Scheduler is used.\n");
        zvqds_newline();
    }
    // This flag is global and belongs to one step, so the value left by the previous step has to
    // be cleared.
    step_has_user_space_kcs0_or_sn_single_requirement = 0;
    // The threshold itself is still accepted: with a threshold of 10, a value of 9 stops here and
    // 10 goes on.
    if (s->q_sysprio < sysprio_threshold) {
        Print_ZVQDS_SimpleBanner(s);
        zvqds_msg(
            14, 633,
            "The job step can not be run because its q_sysprio value is below %1$d, the threshold specified "
            "by the SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n",
            sysprio_threshold);
        return;
    }
    int sw = StepHasSwitchRequirement(s), ml = StepHasMultilinkRequirement(s);
    if (!is_mt3b_vorlen)
        step_has_user_space_kcs0_or_sn_single_requirement = StepHas_kcs0_or_sn_single_Requirement(s);
    if ((sw || ml) && effective_swf_count == 0) {
        Print_ZVQDS_Banner(s, 0);
        zvqds_newline();
        zvqds_msg(14, 398,
                  "Job step has switch adapter requirements. However, switch adapters are not defined on any "
                  "target "
                  "machines.\n");
        return;
    }
    Set_ZVQDS_MessageBuffers(s);
    // Comp_ZVQ_NODE takes pointers to the array elements, as qsort would pass them, hence the
    // addresses. The step's own array is reordered, so later checks and reports see the nodes in
    // this order.
    if (s->node_count > 1)
        std::sort(s->nodes, s->nodes + s->node_count,
                  [](_zvq_node *a, _zvq_node *b) { return Comp_ZVQ_NODE(&a, &b) < 0; });
    // These lists own their entries and are released at the end of the function. A return added
    // between here and there would leak them.
    ReqList node, floating, machine;
    CreateNodeConsResRequirements(s, &node);
    CreateTaskConsResRequirements(s, node, &floating, &machine);
    int m = 0;
    int rc = GlobalNodeResRequirementCheck(s, node);
    // Turns a check's answer into whether to stop. Both 1 and -1 stop and are kept in rc, which
    // later tells a printed reason from missing data; 0 lets the chain go on.
    auto step = [&](int r) { return r == 1 || r == -1 ? (rc = r, true) : false; };
    bool stop = step(rc);
    if (!stop) {
        m = MinRequiredInitiators(s);
        // The chain short-circuits, so a later check neither runs nor prints once one has stopped.
        // Its order therefore decides which reason the user sees when several apply.
        stop = step(FloatingResRequirementCheck(s, floating, m)) || step(ExecDirectoryCheck(s)) ||
               step(ImageSizeCheck(s)) || step(BasicReservationCheck(s)) || step(BasicReservationCheck2(s)) ||
               step(BasicMachineResRequirementCheck(s, machine, m)) || step(AdapterRequirementCheck1(s)) ||
               step(AdapterRequirementCheck2(s)) || (sw && step(AdapterRequirementCheck3(s))) ||
               step(ClassGroupUserCheck(s)) || step(NegotiatorFlagCheck(s)) || step(StartExprCheck(s)) ||
               ((scheduler_is_gang || scheduler_is_backfill) &&
                (step(MaxTotalTasksChecks(s)) || step(StartClassCheck(s))));
        if (!stop) {
            // Any step type other than 1 and 2 is checked as a serial step.
            int r = s->step_type == 1   ? ParallelStepRequirementCheck(s)
                    : s->step_type == 2 ? PVM3StepRequirementCheck(s)
                                        : SerialStepRequirementCheck(s);
            stop = step(r) || step(MachineAvailabilityCheck(s)) || step(CheckMachineForRGMLimit(s)) ||
                   step(RejectionCheck(s));
        }
    }
    if (stop) {
        // A result of 1 has already printed its reason; only missing data needs a report here.
        if (rc == -1) ShowErrorDiag(s);
    } else {
        if (placeStep(s, node, machine, sw || ml) < 0) ShowErrorDiag(s);
        PrintRejectionNotes(s);
    }
    FreeReqList(node);
    FreeReqList(floating);
    FreeReqList(machine);
}

// The order of the reads matters: the central manager's active steps name the daemons to ask,
// their records feed the machine lists, and the host list is picked from those machines. Only then
// are the requested steps fetched and analysed, all against this one snapshot.
void Process_ZVQDS_Query(char **jobs, int job_count, char **steps, int step_count) {
    ZvCluster *cl = ZvConfig::this_cluster;
    // Without a local cluster configuration, the default scheduler type and empty settings are
    // used.
    int type = cl ? cl->scheduler_type : ZV_DEFAULT;
    scheduler_is_gang = type == GANG;
    scheduler_is_backfill = type == BACKFILL;
    scheduler_is_api = type == API;
    zvqds_vm_image_algorithm = cl ? cl->vm_image_algorithm.c_str() : "";
    zvqds_rgm_enabled = cl ? cl->rgm_enabled : 0;
    readActiveSteps();
    readScheddSteps();
    cluster_floating_resources = GetClusterFloatingResources();
    readMachines();
    buildHostList();
    GetClusterSwitchReqNames();
    GetClusterMultilinkReqNames();
    GetClusterNonSwitchReqNames();
    GetHostListConnectivityInfo();
    TotalHostListConsumableResources();
    global_vec_zvqds_reservation = GetAdvanceReservationInfo();

    ZvQueryJobs *q = new ZvQueryJobs;
    kept_queries.push_back(q);
    // Job and step filters are separate requests on the same query, and both may be given.
    if (job_count > 0) q->setRequest(2, jobs, 0, 0);
    if (step_count > 0) q->setRequest(4, steps, 0, 0);
    // Ask the central manager for the steps each waits to see preempted, and fresh limit bits.
    if (q->parms()) q->parms()->analysis |= 1;
    int count = 0, err = 0;
    Job *j = static_cast<Job *>(q->getObjs(2, nullptr, &count, &err));
    if (!j) notReady(err);
    if (!j && err < 0 && err != -6) receiveError("Zelva_negotiator", cmName());
    if (!j || count == 0) {
        zvqds_msg(14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        // This path returns instead of exiting, so it has to release the snapshot itself.
        Free_ZVQDS_Snapshot();
        return;
    }
    for (int k = 0; k < count && j; k++, j = static_cast<Job *>(q->nextObj())) {
        _zvq_job *zj = Create_ZVQ_JOB(j);
        if (!zj) continue;
        for (int i = 0; i < zj->step_count && zj->steps[i]; i++) Analyse_ZVQDS_Step(zj->steps[i], j);
        Free_ZVQ_JOB(zj);
    }
    // Steps of the daemons whose jobs are not in were neither analysed nor counted.
    bool incomplete = TellIncomplete(MyName, *q);
    // The query is on kept_queries and is deleted here, so the call above has to read it first.
    Free_ZVQDS_Snapshot();
    if (incomplete) exit(1);
}

// Records go before the things they point into, and each list is emptied so that a second call
// finds nothing to delete.
void Free_ZVQDS_Snapshot() {
    for (auto *m : zvq_schedd_machines) delete m;
    zvq_schedd_machines.clear();
    for (auto *a : global_active_jobsteps) delete a;
    global_active_jobsteps.clear();
    // Fabric and host-list copies are deleted without their lists or blocking records, which go
    // once, with the cluster records below.
    for (auto &f : fabricn_hostlist_machines)
        for (auto *i : f) delete i;
    fabricn_hostlist_machines.clear();
    for (auto *i : hostlist_copy) delete i;
    hostlist_copy.clear();
    // Keeps the pointer valid and off the host-list copy, which is now empty.
    hostlist_machines = &cluster_all_machines;
    for (auto *i : cluster_all_machines) {
        delete i->lists;
        delete i->blocking_rec;
        delete i;
    }
    cluster_all_machines.clear();
    if (cluster_floating_resources) {
        for (auto *c : *cluster_floating_resources) delete c;
        delete cluster_floating_resources;
        cluster_floating_resources = nullptr;
    }
    for (auto *l : {&hostlist_max_machine_resources, &hostlist_total_machine_resources}) {
        for (auto *c : *l) delete c;
        l->clear();
    }
    for (auto *r : global_vec_zvqds_reservation) {
        // The reservation is reference counted, so the snapshot gives up its reference instead of
        // deleting it.
        if (r->reservation) r->reservation->rel_ref(nullptr);
        delete r;
    }
    global_vec_zvqds_reservation.clear();
    schedule_by_resources_list.clear();
    global_static_machine_connectivity.clear();
    cluster_switch_req_names.clear();
    cluster_multilink_req_names.clear();
    cluster_non_switch_req_names.clear();
    // The active step records that pointed into these jobs are gone by now; the queries follow
    // last.
    for (auto *j : kept_jobs) Free_ZVQ_JOB(j);
    kept_jobs.clear();
    for (auto *q : kept_queries) {
        q->freeObjs();
        delete q;
    }
    kept_queries.clear();
}
