// The reader's warnings about what it reads but nothing uses: a keyword no program reads, a stanza
// key its stanza type does not have, and a stanza value of the wrong kind. A warning changes no
// value and refuses nothing: a configuration that worked goes on working.
#ifndef ZV_CONFIG_CONFIGCHECK_H
#define ZV_CONFIG_CONFIGCHECK_H

class ConfigFile;

// Whether a keyword of Zelva_config is read by some program (letter case ignored; a subscript
// "[...]" is taken off first).
bool config_known_keyword(const char *keyword);
// Whether a stanza of the type has the key (letter case ignored).
bool config_known_stanza_key(int type, const char *key);

// Adds the warnings of the files read so far to cf.warnings().
void config_check(ConfigFile &cf);

#endif
