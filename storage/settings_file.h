/*
 * The settings file: a text file of sections and keys, held in memory between
 * a load and a save.  It is back-end type 0 of the database layer (a record is
 * a section named by the record's key text, a field is a key); the layer
 * reaches it through the operation table that ffInitOps fills
 * (settings_ops.cpp).  The functions here take the key by name.
 *
 * A file is either plain text or the same text encrypted as one AES-256 EAX
 * message (libtomcrypt's "rijndael"), the 16-byte tag after the ciphertext, no
 * header.  The key and nonce are built in; CORKLEDGER_SETTINGS_KEY (64 hex
 * digits) and CORKLEDGER_SETTINGS_NONCE (32 hex digits) override them.
 *
 * Text form: "[name]\n" per section, then "key=value\n" per key.  Inside a
 * section name or a value a line feed, a carriage return and a backslash are
 * written as "\n", "\r" and "\\", so neither can ever add a line, a section
 * or a key; anything else is written byte for byte.
 *
 * A save writes a new file (mode 0600) in the same folder and renames it over
 * the old one, so a failed save leaves the previous file whole; the temporary
 * files of earlier saves of the same file that were killed part-way are
 * removed first.  A file that exists but cannot be read (no permission, a
 * folder or a FIFO in its place) loads empty with the warning "Cannot read settings
 * file %s: %s" and is never written over.  An encrypted
 * file that fails decryption or its tag is renamed to "<path>.bad" and loads
 * empty, so the defaults written next never replace it unseen; so is a file
 * larger than FF_MAX_FILE_BYTES, which no settings file ever is, without a
 * byte of it being read ("Cannot read settings file %s: larger than %d bytes").
 *
 * Section and key names are compared without regard to case; paths exactly.
 * One thread at a time uses the module (no locks).
 */
#pragma once

#include <cstdint>

/* The largest settings file read: real ones hold a few kilobytes. */
enum { FF_MAX_FILE_BYTES = 1024 * 1024 };

/*
 * Loads the file at path (or finds it already in memory) and returns its id,
 * which is never 0.  A missing or unreadable file loads empty.  0 for a null
 * path, a malformed key or nonce override, or no memory.
 */
int ffLoadFile(const char *path, int encrypted);
/* Writes a changed file; 0, or -1 when nothing was written (failures are logged). */
int ffSaveFile(int file);
/* 1 when the file holds changes a save would write, 0 when not, -1 for an unknown file. */
int ffFileChanged(int file);
/* Releases the file from memory, unsaved changes included; 0. */
int ffFreeFile(int file);

/* Setters: create section and key when missing, mark the file changed; 0 or -1. */
int ffSetString(int file, const char *section, const char *key, const char *value);
int ffSetInt(int file, const char *section, const char *key, int value);
int ffSetInt64(int file, const char *section, const char *key, long long value);
int ffSetFloat(int file, const char *section, const char *key, float value);

/* 1 when the section exists, else 0. */
int ffSectionExists(int file, const char *section);
/* 0, or -1 when there is no such section. */
int ffDeleteSection(int file, const char *section);
/* 0, or -1 when there is no such key. */
int ffDeleteKey(int file, const char *section, const char *key);

/* The stored text (valid until the key changes or the file is freed), or def. */
const char *ffGetString(int file, const char *section, const char *key, const char *def);
/* Numbers: automatic base ("0x" hex, leading "0" octal); def when absent or empty. */
int ffGetInt(int file, const char *section, const char *key, int def);
long long ffGetInt64(int file, const char *section, const char *key, long long def);
float ffGetFloat(int file, const char *section, const char *key, float def);
/* Position of the stored word in the null-terminated list (any case), or def. */
int ffGetEnum(int file, const char *section, const char *key, int def, const char *const *words);
/* 0 for "0", "off", "no", "disable", "false"; 1 for "1", "on", "yes", "enable", "true"; else def. */
int ffGetBool(int file, const char *section, const char *key, int def);

/* Number of sections; the longest section name's length in *longest. -1 for an unknown file. */
int ffSectionInfo(int file, int *longest);
/* Name of section number position (from 0), or null. */
const char *ffSectionName(int file, int position);

/* Loads path as a plain file and reads the plain file otherPath into it; the id. */
int ffMergeFile(const char *path, const char *otherPath);
