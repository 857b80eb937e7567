// zvq's chosen columns (-f) and raw columns (-r).
#ifndef ZV_COMMANDS_ZVQCOLUMNS_H
#define ZV_COMMANDS_ZVQCOLUMNS_H

struct _zvq_step;

// mode 1 the header line, 2 the underline, any other the step's line.
void Display_F_Format(int mode, _zvq_step *step, const int *codes, int count);
void Display_R_Format(_zvq_step *step, const int *codes, int count);
// The local time as "mm/dd/yyyy hh:mm" (with_year 1) or "mm/dd hh:mm", in a buffer the next call
// overwrites.
const char *CreateTimeString(const long *t, int with_year);

#endif
