// zvq's long listing: a block of labelled lines per step, and the texts it is made of.
#ifndef ZV_COMMANDS_ZVQLONG_H
#define ZV_COMMANDS_ZVQLONG_H

#include <string>

#include "common/ZvqRecords.h"

class Job;
class string;

// 1 when the job queue daemons are asked directly (-x).
extern int schedd_query;

// The block of one step; source 2 is the per-daemon view. Nothing for a step without job record.
void DisplayStepLong(int mode, _zvq_step *step, int source, Job *job);
// Why the central manager does not run the step, with its line feed; the caller frees it.
char *GetNegotiatorMessage(_zvq_step *step);
// The first node's requirements and one of its tasks'; null without a first node. Caller frees.
char *step_consumable_resource_requirements(_zvq_step *step);
void display_rusage_starter(const rusage64 *u);
void display_rusage_step(const rusage64 *u);
// Texts in buffers the next call of the same function overwrites.
const char *FormatAdapterRecord(const _zvq_adapter *a);
void FormatAdapterList(_zvq_adapter **list, int count, std::string &out);
void FormatCpuList(_zvq_task_cpu **list, int count, std::string &out);
const char *FormatTaskInstance(const _zvq_task_inst *inst);
const char *FormatAdapterReqList(_zvq_adapter_req **list, int count);

#endif
