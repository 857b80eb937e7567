// Registration of the command parameter, return-data, performance and checkpoint records.
#ifndef ZV_MODEL_MODEL_RECORDS_H
#define ZV_MODEL_MODEL_RECORDS_H

void zv_register_model_records();

#endif
