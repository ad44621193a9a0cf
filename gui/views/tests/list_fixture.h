/*
 * Wines for the list tests: tuples with one field of each kind a list shows
 * or leaves out, their values in the wine's own block, and a framework with
 * a recording window side and a recording owner of the wines.
 */
#pragma once

#include "framework/dialog.h"
#include "storage/tuple.h"
#include "tests/support/framework_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace listtest
{

enum {
    WINDOW_BASE = 2000,
    GROUP_BASE = 4000,
    OWNER_BASE = 4100,
    DELETE_EVENT = 4105,
    SELECTOR_EVENT = 4016,
    SUBSCRIBED = 2007
};

struct WineValues {
    const char *name;
    int32_t vintage;
    int32_t bottles;
    float value;
    int64_t serial;
    const char *style;
    int32_t rating;
    const char *bought;
};

/* Field records in this order: Name, Secret (hidden), Vinetage, Bottles, Value, Serial, Style, Rating,
 * Bought, Label (image), Notes (long text), Sync (sync bits), Kind (read-only index). */
class Wine
{
  public:
    explicit Wine(const WineValues &v, int32_t owner = 0)
    {
        memset(&t, 0, sizeof t);
        strcpy(t.tableName, "wines");
        t.ownerPlugId = owner;
        snprintf(name, sizeof name, "%s", v.name);
        snprintf(style, sizeof style, "%s", v.style);
        snprintf(bought, sizeof bought, "%s", v.bought);
        vintage = v.vintage;
        bottles = v.bottles;
        value = v.value;
        serial = v.serial;
        rating = v.rating;
        fieldDesc *f = &t.firstField;
        auto next = [&](const char *fieldName, int32_t kind, void *p, int32_t maxLen, int32_t width) {
            if (fieldCount > 0) {
                fields.emplace_back(new fieldDesc);
                f->next = fields.back().get();
                f = f->next;
            }
            memset(f, 0, sizeof *f);
            snprintf(f->name, sizeof f->name, "%s", fieldName);
            f->Etype = kind;
            f->pValue = p;
            f->Max_len = maxLen;
            f->dispWidth = width;
            fieldCount++;
            return f;
        };
        next("Name", ET_STRING, name, 40, 20);
        next("Secret", ET_STRING, secret, 10, 10)->bHidden = 1;
        next("Vinetage", ET_INT, &vintage, 4, 0);
        snprintf(next("Bottles", ET_INT_TEXT, &bottles, 4, 8)->label, TUPLE_LABEL_SIZE, "%s",
                 "Bottles owned");
        next("Value", ET_FLOAT, &value, 10, 10);
        next("Serial", ET_INT64, &serial, 20, 15);
        next("Style", ET_CHOICE_STRING, style, 20, 10);
        next("Rating", ET_CHOICE_INDEX, &rating, 4, 0);
        next("Bought", ET_DATE, bought, 10, 10);
        next("Label", ET_IMAGE, nullptr, 0, 0);
        next("Notes", ET_LONG_TEXT, notes, 100, 40);
        next("Sync", ET_SYNC_BITS, &sync, 4, 4);
        next("Kind", ET_CHOICE_INDEX, &kind, 4, 4)->bReadOnly = 1;
    }
    Wine(const Wine &) = delete;
    Wine &operator=(const Wine &) = delete;

    tuple t;
    char name[41] = "", secret[11] = "hidden", style[21] = "", bought[11] = "", notes[101] = "";
    int32_t vintage = 0, bottles = 0, rating = 0, sync = 0, kind = 0;
    float value = 0;
    int64_t serial = 0;

  private:
    int fieldCount = 0;
    std::vector<std::unique_ptr<fieldDesc>> fields;
};

/* The headings of the displayable fields in field order. */
inline std::vector<std::string> allHeadings()
{
    return {"Name", "Vintage", "Bottles owned", "Value", "Serial", "Style", "Rating", "Bought"};
}

/* Alpha, bravo and Charlie: every displayable column sorts them in an order of its own. */
inline std::vector<WineValues> threeWines()
{
    return {
        {"Alpha", 2015, 12, 9.5f, 30000000000LL, "Sparkling", 1, "2020-03-01"},
        {"bravo", 2009, 3, 120.25f, -5, "Red", 2, "2019-12-31"},
        {"Charlie", 2021, 7, 0.5f, 4294967296LL, "rose", 0, "2021-01-15"},
    };
}

/* A booted framework: "guiMain" (the window side's handle, which records the dialog requests) and "owner",
 * the plug-in the wines belong to (records the delete events), and "group", which receives the selector
 * levels by their event number. */
class ListFramework : public FrameworkFixture
{
  protected:
    void SetUp() override
    {
        Machine &window = add("guiMain", WINDOW_BASE, 20);
        window.def.dialogSubscribeIndex = SUBSCRIBED - WINDOW_BASE;
        add("owner", OWNER_BASE, 30);
        add("group", GROUP_BASE, 60);
        boot();
    }
    FSMInfo *handle()
    {
        return infos[0];
    }
    int32_t ownerPlug()
    {
        return infos[1]->plugId;
    }
    std::vector<Seen> seen(int32_t event)
    {
        run();
        std::vector<Seen> out;
        for (const Seen &s : seenLog().all())
            if (s.event == event)
                out.push_back(s);
        return out;
    }
    /* The host ids of the dialog requests seen so far (1 a record dialog, 101 the details pane). */
    std::vector<int32_t> dialogHosts()
    {
        std::vector<int32_t> hosts;
        for (const Seen &s : seen(SUBSCRIBED)) {
            dialogRecord rec;
            memcpy(&rec, s.payload.data(), sizeof rec);
            hosts.push_back(rec.hostId); /* turned to host order for the action */
        }
        return hosts;
    }
};

} // namespace listtest
