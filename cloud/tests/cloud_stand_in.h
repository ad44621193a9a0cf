/*
 * The stand-in cloud service for tests: tests/cloud_service.py on an
 * ephemeral port of 127.0.0.1 over HTTPS, with a throwaway certificate made
 * by openssl for this run and trusted by the HTTP client only through its
 * CA-file setting.  The service stops by itself after its lifetime; the
 * destructor ends it sooner.
 *
 *   CloudStandIn cloud({"account=bob:secret"});
 *   cloud.base()          "https://127.0.0.1:PORT/cloud/"
 *   cloud.set("lock=1")   switches, read by the service at every request
 *   cloud.requests()      what it received, in order
 *   cloud.records("bob")  the account's records as the service holds them
 *   cloud.put("bob", {{"name", "X"}, {"winery", "..."}})
 *                         stores a record as another device's upload that
 *                         lets any character through would
 *   cloud.putAfterUpload("bob", {...})
 *                         the same, right after the service stored the next
 *                         delete, add or change it receives
 */
#pragma once

#include "cloud/http_client.h"
#include "platform/platform.h"
#include "tests/support/run_program.h"
#include "tests/support/text_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef CLOUD_TEST_SERVICE
#error "CLOUD_TEST_SERVICE must name the stand-in service script"
#endif

struct RecordedPart {
    std::string name, filename, type, value;
};

struct RecordedRequest {
    std::string method, path, query, contentType, cookie, body;
    bool multipart = false;
    std::vector<RecordedPart> parts;
};

class CloudStandIn
{
  public:
    explicit CloudStandIn(std::vector<std::string> switches = {}, int lifetimeSeconds = 120)
        : switches_(std::move(switches))
    {
        char buf[512];
        if (plat_makePrivateDir("cloud", buf, sizeof buf) != 0)
            return;
        dir_ = buf;
        if (!runProgram("openssl",
                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", dir_ + "/ca.key", "-out", dir_ + "/ca.pem", "-days", "2",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                        30000))
            return;
        writeSwitches();
        char python[512];
        if (plat_findProgram("python3", python, sizeof python) != 0)
            return;
        std::string script = CLOUD_TEST_SERVICE, cert = dir_ + "/ca.pem", key = dir_ + "/ca.key",
                    life = std::to_string(lifetimeSeconds);
        char *argv[] = {(char *)"python3", &script[0], &cert[0], &key[0], &dir_[0], &life[0], nullptr};
        server_ = plat_processStart(python, argv, nullptr);
        std::string portFile = dir_ + "/port";
        int64_t until = plat_monotonicMs() + 20000;
        while (server_ && !plat_fileExists(portFile.c_str()) && plat_monotonicMs() < until)
            plat_sleepMs(10);
        port_ = atoi(read(portFile).c_str());
        ipcHttp_setCaFile(cert.c_str());
    }
    ~CloudStandIn()
    {
        if (server_) {
            int code;
            plat_processWait(server_, 0, &code); /* kills and reaps it */
        }
    }
    CloudStandIn(const CloudStandIn &) = delete;
    CloudStandIn &operator=(const CloudStandIn &) = delete;

    bool up() const
    {
        return port_ > 0;
    }
    int port() const
    {
        return port_;
    }
    /* The certificate the service serves, which a client trusts through the HTTP client's CA-file setting. */
    std::string caFile() const
    {
        return dir_ + "/ca.pem";
    }
    std::string base() const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + "/cloud/";
    }
    /* Adds a switch line (key=value); a later line of the same key wins. */
    void set(const std::string &line)
    {
        switches_.push_back(line);
        writeSwitches();
    }
    /* Drops every switch of that key. */
    void unset(const std::string &key)
    {
        std::vector<std::string> kept;
        for (const std::string &s : switches_)
            if (s.compare(0, key.size() + 1, key + "=") != 0)
                kept.push_back(s);
        switches_ = kept;
        writeSwitches();
    }

    std::vector<RecordedRequest> requests() const
    {
        std::vector<RecordedRequest> out;
        std::istringstream in(read(dir_ + "/requests"));
        std::string line;
        RecordedRequest r;
        while (std::getline(in, line)) {
            auto value = [&](const char *prefix) { return line.substr(strlen(prefix)); };
            if (line.rfind("request ", 0) == 0) {
                r = RecordedRequest{};
            } else if (line.rfind("method ", 0) == 0) {
                r.method = value("method ");
            } else if (line.rfind("path ", 0) == 0) {
                r.path = value("path ");
            } else if (line.rfind("query ", 0) == 0) {
                r.query = value("query ");
            } else if (line.rfind("header content-type: ", 0) == 0) {
                r.contentType = value("header content-type: ");
            } else if (line.rfind("header cookie: ", 0) == 0) {
                r.cookie = value("header cookie: ");
            } else if (line.rfind("body ", 0) == 0) {
                r.body = unhex(value("body "));
            } else if (line.rfind("part ", 0) == 0) {
                std::vector<std::string> f = testtext::splitTabs(value("part "));
                f.resize(4);
                r.multipart = true;
                r.parts.push_back({f[0], f[1], f[2], unhex(f[3])});
            } else if (line == "end") {
                out.push_back(r);
            }
        }
        return out;
    }

    /* One record: its fields by name ("_ts" is the service's time stamp of it). */
    typedef std::map<std::string, std::string> Record;

    /* The account's records by key, as the service held them after its last answer. */
    std::map<std::string, Record> records(const std::string &user) const
    {
        std::map<std::string, Record> out;
        std::istringstream in(read(dir_ + "/wines"));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> cells = testtext::splitTabs(line);
            if (cells.size() < 2 || cells[0] != user)
                continue;
            Record r;
            for (size_t i = 2; i < cells.size(); i++) {
                size_t eq = cells[i].find('=');
                if (eq != std::string::npos)
                    r[cells[i].substr(0, eq)] = unhex(cells[i].substr(eq + 1));
            }
            out[unhex(cells[1])] = r;
        }
        return out;
    }

    /* Stores a record at the service before its next request, whatever characters its texts hold. */
    void put(const std::string &user, const Record &fields)
    {
        writePut("put-", user, fields);
    }
    /* Stores a record so, right after the service stored the next delete, add or change it receives. */
    void putAfterUpload(const std::string &user, const Record &fields)
    {
        writePut("upload-put-", user, fields);
    }
    void writePut(const char *prefix, const std::string &user, const Record &fields)
    {
        auto name = fields.find("name");
        std::string line = user + "\t" + testtext::hexOf(name == fields.end() ? "" : name->second);
        for (const auto &kv : fields)
            if (kv.first != "name")
                line += "\t" + kv.first + "=" + testtext::hexOf(kv.second);
        char name6[16];
        snprintf(name6, sizeof name6, "%06d", ++puts_);
        std::string tmp = dir_ + "/put.tmp";
        {
            std::ofstream out(tmp);
            out << line << "\n";
        }
        rename(tmp.c_str(), (dir_ + "/" + prefix + name6).c_str());
    }

    /* Seconds the service spent answering so far, and the requests it answered. */
    double busySeconds(int *requests = nullptr) const
    {
        double seconds = 0;
        int count = 0;
        sscanf(read(dir_ + "/busy").c_str(), "%lf %d", &seconds, &count);
        if (requests)
            *requests = count;
        return seconds;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    void writeSwitches()
    {
        std::string tmp = dir_ + "/switches.tmp";
        {
            std::ofstream out(tmp);
            for (const std::string &s : switches_)
                out << s << "\n";
        }
        rename(tmp.c_str(), (dir_ + "/switches").c_str());
    }
    static std::string unhex(const std::string &hex)
    {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
        return out;
    }

    std::vector<std::string> switches_;
    std::string dir_;
    plat_process *server_ = nullptr;
    int port_ = 0;
    int puts_ = 0;
};
