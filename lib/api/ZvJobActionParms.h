// The setters of the job action records: they fill a record from the commands' word lists
// (null-terminated arrays of words; a null list is an empty one). 0 when the record took them.
#ifndef ZV_API_ZVJOBACTIONPARMS_H
#define ZV_API_ZVJOBACTIONPARMS_H

class ZvCancelParms;
class ZvFavorjobParms;
class ZvFavoruserParms;
class ZvHoldParms;
class ZvPrioParms;

int setZvHoldParms(ZvHoldParms *p, int hold_type, char **users, char **hosts, char **steps, char **jobs);
int setZvCancelParms(ZvCancelParms *p, char **users, char **hosts, char **steps, char **jobs);
int setZvPrioParms(ZvPrioParms *p, int prio_type, int value, char **steps, char **jobs);
int setZvFavorjobParms(ZvFavorjobParms *p, int favor_type, char **steps, char **jobs);
int setZvFavoruserParms(ZvFavoruserParms *p, int favor_type, char **users);

#endif
