/*
 * The persisted framework tables: what this framework knows of other
 * frameworks, kept across runs in three plain settings files of the
 * preferences folder, each named by its table word and this framework's id:
 *
 *   framework<id>.cfg  one row per registered framework, keyed "Frame<n>":
 *                      "Version", "UpdateMask", "NumPlugins", "Frame"
 *   plug<id>.cfg       one row per slot of such a framework, keyed
 *                      "Frame<n>Plug<slot>": "Name", "Flags", "Parent",
 *                      "EventNumStart", "EventNumEnd", "Frame", "Instances"
 *                      and ten menu items "MenuStr<i>"/"MenuEvt<i>" (the
 *                      items past the menu's end hold "Unused" and 0)
 *   outreg<id>.cfg     one row per completed outgoing registration, keyed
 *                      "Frame<n>" by the other side's frame id: "Addr",
 *                      "Port", "OwningPlugIn", "Flag", "Mask", "Frame"
 *
 * Every row also stores its key under "Key" (the database layer's record
 * key is a stored text field).
 *
 * The tables exist only with the remote-frameworks option (bit 0), which the
 * shipped program never sets.  They are opened and loaded once at plug-in
 * initialisation; rows are written when a registration completes and deleted
 * when a framework or registration is removed for good.  A table file is
 * outside input: each row is checked (counts bounded, never this framework's
 * own id, its key naming the frame it holds) and a refused row is skipped
 * with a warning; nothing in a damaged file can crash the loader.
 *
 * Framework thread only (start-up runs before that thread exists).  Log
 * module "plug".
 */
#pragma once

#include <cstdint>

struct framework;
struct OutReg;

/* Row limits: a file holding more is damaged. */
enum {
    FRAME_TABLE_MAX_ROWS = 64,         /* frameworks, and outgoing registrations */
    FRAME_TABLE_MAX_INSTANCES = 10000, /* instance records of one loaded slot */
    FRAME_TABLE_MENU_ITEMS = 10,       /* menu items in a slot row */
};

/* The folder of the table files; NULL restores the default, the home directory.  0, or -1 when too long. */
int tolvar_setPrefsFolder(const char *path);

/*
 * With options bit 0: opens the three tables and loads their rows into
 * framework records (slot tables, menus, instance blocks) and OutReg records.
 * 0, or -1 after "Could not open databases" or "Could not load databases"
 * (what could be loaded stays loaded).  Without bit 0: 0, nothing opened.
 */
int tolvar_frameTablesOpen(void);
/* Closes the tables (the rows are saved as they change); a later open loads them again. */
void tolvar_frameTablesClose(void);
/* Whether the tables are open. */
int tolvar_frameTablesAreOpen(void);

/* Writes a framework's row and its slot rows and saves; 0, or -1 (also when closed). */
int tolvar_frameTablesSaveFrame(const framework *frame);
/* Deletes a framework's row and slot rows and saves; 0, or -1. */
int tolvar_frameTablesDeleteFrame(int32_t frameId);
/* Writes a completed registration's row and saves; 0, or -1. */
int tolvar_frameTablesSaveOutReg(const OutReg *reg);
/* Deletes the registration row of a frame id and saves; 0, or -1. */
int tolvar_frameTablesDeleteOutReg(int32_t frameId);
