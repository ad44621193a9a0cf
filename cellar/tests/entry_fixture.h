/*
 * The cellar started for real with the entry plug-in on a cellar file made in
 * the test's HOME with plain SQLite calls, and read back the same way.  The
 * guiMain recorder in slot 0 writes down what the entries post.
 */
#pragma once

#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/entry_fsm.h"
#include "cellar/group_fsm.h"
#include "cellar/sync_records.h"
#include "cellar/tests/cellar_fixture.h"
#include "framework/dialog.h"
#include "framework/fsm_services.h"
#include "framework/plug.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace entrytest
{

/* One stored wine as a test writes or reads it. */
struct Row {
    std::string name;
    int32_t sync;
    std::string winery;
    int32_t bottles;
    int32_t status;
    std::string comments;
    std::string country;
    std::string drinkAfter;
    bool label;       /* a label image of the label size */
    bool labelIntact; /* read back: the label image's bytes are the ones makeCellar stored */
    Row(std::string n = "", int32_t s = 0, std::string w = "", int32_t b = 0, int32_t st = 0,
        std::string c = "", std::string co = "", std::string da = "", bool l = false)
        : name(n), sync(s), winery(w), bottles(b), status(st), comments(c), country(co), drinkAfter(da),
          label(l), labelIntact(false)
    {
    }
};

inline std::string cellarPath()
{
    return std::string(getenv("HOME")) + "/corkLedger.sqlite";
}

/* Runs statements on the cellar file with a connection of the test's own. */
inline void sql(const std::string &statements, const std::string &path = cellarPath())
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << statements;
    sqlite3_free(err);
    sqlite3_close(db);
}

/* A cellar file as an earlier run left it: the columns a test needs (the rest are added at open). */
inline void makeCellar(const std::vector<Row> &rows, const std::string &path = cellarPath())
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Winery\" TEXT, "
                           "\"Bottles\" INTEGER, \"Status\" INTEGER, \"Comments\" TEXT, \"Country\" TEXT, "
                           "\"Drink After\" TEXT, \"Wine Label\" BLOB, \"Sync Status\" INTEGER)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db,
                           "INSERT INTO wines (\"Display Name\", \"Winery\", \"Bottles\", \"Status\", "
                           "\"Comments\", \"Country\", \"Drink After\", \"Wine Label\", \"Sync Status\") "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &st, nullptr),
        SQLITE_OK);
    std::vector<unsigned char> image(WINE_LABEL_BYTES, 0x5A);
    for (const Row &r : rows) {
        sqlite3_bind_text(st, 1, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, r.winery.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, r.bottles);
        sqlite3_bind_int(st, 4, r.status);
        sqlite3_bind_text(st, 5, r.comments.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, r.country.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, r.drinkAfter.c_str(), -1, SQLITE_TRANSIENT);
        if (r.label)
            sqlite3_bind_blob(st, 8, image.data(), (int)image.size(), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, 8);
        sqlite3_bind_int(st, 9, r.sync);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

/* Every stored row by its key, read with plain SQLite calls. */
inline std::map<std::string, Row> storedRows(const std::string &path = cellarPath())
{
    std::map<std::string, Row> out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT \"Display Name\", \"Sync Status\", \"Winery\", \"Bottles\", \"Status\", "
                           "\"Comments\", length(\"Wine Label\"), \"Wine Label\" IS ? FROM wines",
                           -1, &st, nullptr) == SQLITE_OK) {
        std::vector<unsigned char> image(WINE_LABEL_BYTES, 0x5A);
        sqlite3_bind_blob(st, 1, image.data(), (int)image.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            auto text = [&](int c) {
                const unsigned char *t = sqlite3_column_text(st, c);
                return t ? std::string((const char *)t) : std::string();
            };
            r.name = text(0);
            r.sync = sqlite3_column_int(st, 1);
            r.winery = text(2);
            r.bottles = sqlite3_column_int(st, 3);
            r.status = sqlite3_column_int(st, 4);
            r.comments = text(5);
            r.label = sqlite3_column_int(st, 6) == WINE_LABEL_BYTES;
            r.labelIntact = sqlite3_column_int(st, 7) == 1;
            out[r.name] = r;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

template <class Value> std::vector<std::string> keysOf(const std::map<std::string, Value> &rows)
{
    std::vector<std::string> keys;
    for (const auto &kv : rows)
        keys.push_back(kv.first);
    return keys;
}

} // namespace entrytest

class EntryFixture : public CellarFixture
{
  protected:
    /* Starts the cellar with the real entry plug-in on the cellar file as it stands; with entryCap, the
     * entry's plug-in slot holds no more than that many wines.  The cellar view writes down the watched
     * events of its own instead of acting on them (see watchGroup); with recordSync, so does the sync
     * plug-in's slot with all it receives. */
    void start(int entryCap = 0, std::initializer_list<int32_t> watched = {4005, 4018, 4019},
               bool recordSync = false)
    {
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        recordAt("cloud");
        if (recordSync)
            recordAt("sync");
        watchGroup(watched);
        if (entryCap > 0)
            tolvar_testInstanceCap(plugIdSlot(entryMaster()->plugId), entryCap);
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
    }

    /* The wine instances by name. */
    static std::map<std::string, entryInstData *> wines()
    {
        std::map<std::string, entryInstData *> out;
        for (FSMInfo *f = fsm_first(); f; f = f->next)
            if (f->def.eventBase == ENTRY_EVENT_BASE && f != entryMaster() && f->inUse && f->fsmData)
                out[((entryInstData *)f->fsmData)->name] = (entryInstData *)f->fsmData;
        return out;
    }
    /* The wines the last filter pass let through, by name. */
    static std::set<std::string> shown()
    {
        std::set<std::string> out;
        for (auto &kv : wines())
            if (!kv.second->filteredOut)
                out.insert(kv.first);
        return out;
    }
    static entryInstData *wine(const std::string &name)
    {
        auto all = wines();
        auto it = all.find(name);
        return it == all.end() ? nullptr : it->second;
    }

    /* Posts an event to one plug as the GUI or another plug-in does, and runs the loop. */
    void post(int32_t plugId, int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0)
    {
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, plugId, event, value, payload, len), 0);
        run();
    }
    void toMaster(int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0)
    {
        post(entryMaster()->plugId, event, value, payload, len);
    }

    /*
     * The record a wine's form edits: a stored wine's record is made when its
     * dialog is first asked for, so the dialog is asked for here as a window
     * asks (guiMain subscribing), unless a list or a form made it already.
     */
    static tuple *formRecord(entryInstData *d)
    {
        if (!d->copy) {
            EXPECT_EQ(tolvarGetDialog(0, d->fsm->plugId, 0, plugIn("guiMain"), 1, 0), 0);
            eventMgr_runUntilIdle();
        }
        EXPECT_NE(d->copy, nullptr) << d->name << " has no record after its dialog was asked for";
        return d->copy;
    }

    /* The form's OK: the changed fields marked, then the release with the save flag. */
    static void edit(entryInstData *d, int fieldNum, const char *text)
    {
        fieldDesc *f = &formRecord(d)->firstField;
        for (int i = 0; i < fieldNum; i++)
            f = f->next;
        snprintf((char *)f->pValue, (size_t)f->Max_len + 1, "%s", text);
        f->bChanged = 1;
    }
    void save(entryInstData *d, int32_t flag = 1)
    {
        post(d->fsm->plugId, 4106, flag);
    }

    /* Makes the cellar view write down the given events of its own instead of acting on them, so an
     * entry test sees what the entries ask of the view without the grouping engine answering. */
    static void watchGroup(std::initializer_list<int32_t> events)
    {
        FSMInfo *g = groupMaster();
        ASSERT_NE(g, nullptr);
        for (int32_t e : events)
            for (int32_t s = 0; s < g->def.numStates; s++)
                g->def.actionTable[s * g->def.numEvents + (e - g->def.eventBase)].action = recordAction;
    }

    /* The group's show: every wine below the cellar view is no longer hidden by it. */
    void showAll()
    {
        ASSERT_GT(cellarPost(groupMaster(), EVDIR_CHILDREN, groupMaster()->plugId, 812, 0), 0);
        run();
    }

    /* The selector values as the view's recorder takes them (answer 2051); freed with the fixture. */
    selectorValueBlock *selectorValues()
    {
        toMaster(4110, 2051);
        std::vector<Seen> answers = cellartest::seenEvent(2051);
        if (answers.empty())
            return nullptr;
        auto *block = (selectorValueBlock *)answers.back().value;
        if (block && std::find(valueSets.begin(), valueSets.end(), block) == valueSets.end())
            valueSets.push_back(block);
        return block;
    }
    /* Every list of a set, by the values' bytes. */
    static std::vector<std::multiset<std::string>> listsOf(const selectorValueBlock *block)
    {
        std::vector<std::multiset<std::string>> out;
        for (int r = 0; block && r < block->count && r < SELECTOR_VALUE_LISTS; r++) {
            std::multiset<std::string> values;
            for (const selectorValueNode *n = block->lists[r]; n; n = n->next) {
                const char *v = (const char *)n->field->pValue;
                size_t len = tuple_isStringKind(n->field->Etype) ? strlen(v) : n->field->Etype == ET_INT64 ? 8 : 4;
                values.insert(std::string(v, len));
            }
            out.push_back(values);
        }
        return out;
    }
    /* What the counts kept through the changes is what a count of every wine gives now. */
    void expectSelectorValuesAsAFreshCount()
    {
        std::vector<std::multiset<std::string>> kept = listsOf(selectorValues());
        entryfsm::selectorValuesForget();
        EXPECT_EQ(listsOf(selectorValues()), kept) << "every list as a count of every wine gives it";
    }
    void TearDown() override
    {
        for (selectorValueBlock *block : valueSets)
            selectorValuesFree(block);
        valueSets.clear();
        CellarFixture::TearDown();
    }

  private:
    std::vector<selectorValueBlock *> valueSets;
};

/* The entry's side of a sync run, the sync plug-in's part played by the test. */
class EntrySyncFixture : public EntryFixture
{
  protected:
    char stamp[24] = "2026-01-01+10:00:00"; /* the time stamp of the cloud records made here */
    std::vector<std::unique_ptr<syncRow>> rows;
    std::vector<std::unique_ptr<wineData>> blocks;

    /* A cloud record as the parser hands it: its block zero-filled, named, with its winery. */
    syncRow *cloudRecord(const std::string &name, const std::string &winery)
    {
        blocks.emplace_back(new wineData());
        wineData *b = blocks.back().get();
        memset(b, 0, sizeof *b);
        snprintf(b->displayName, sizeof b->displayName, "%s", name.c_str());
        snprintf(b->winery, sizeof b->winery, "%s", winery.c_str());
        rows.emplace_back(new syncRow());
        syncRow *r = rows.back().get();
        memset(r, 0, sizeof *r);
        r->data = b;
        syncRowSetTimeStamp(r, stamp);
        return r;
    }
    /* The cloud's pieces, then the end of the records, then the local lists: the lists block. */
    syncLocalLists *applyAndList(syncRow *piece)
    {
        if (piece)
            toMaster(ENTRY_EV_SYNC_LIST, (intptr_t)piece);
        toMaster(ENTRY_EV_SYNC_LIST, 0);
        toMaster(ENTRY_EV_LOCAL_LIST, 0);
        auto oks = cellartest::seenEvent(SYNC_EV_OK);
        return oks.empty() ? nullptr : (syncLocalLists *)oks.back().value;
    }
    /* The cloud's reply to every item of a list, as the sync plug-in hands it on. */
    static void confirmAll(syncItem *list)
    {
        for (syncItem *n = list; n; n = n->next)
            if (n->done)
                *n->done = 1;
    }
};
