// zvextCPD against scripted cluster-technology libraries: the stanzas of a peer domain, its options,
// each failing call, the libraries it will not load, and the local machine without them.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

// Runs zvextCPD against test libraries that take their answers from a script file, and compares
// its status, stanzas and messages. SetUp() copies the libraries, adds the addresses to a hosts
// file, names the libraries in the configuration and installs this script. A test may then call
// libraries() or script() again to change one of them before cpd() runs the command. body() cuts
// off the heading, whose time differs from run to run.
const char kDomain[] =
    "cluster 0 dom1 0x5A17\n"
    "start 0\n"
    "end 0\n"
    "nodes 0\n"
    "node n1\n"
    "node n2\n"
    "node n3\n"
    "iface n1 IPAddress=10.1.0.1 Name=en0 DeviceName=ent0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n"
    "iface n1 IPAddress=10.2.0.1 Name=sn0 DeviceName=sni0 DeviceSubType=9696 LogicalID=5 NetworkID=1\n"
    "iface n1 IPAddress=10.3.0.1 Name=sn1 DeviceName=sni1 DeviceSubType=1 LogicalID=6 NetworkID=2\n"
    "iface n1 IPAddress=10.4.0.1 Name=ml0 DeviceName=ml0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n"
    "iface n2 IPAddress=10.1.0.2 Name=en0 DeviceName=ent0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n"
    "iface n2 IPAddress=10.5.0.2 Name=kcs0 DeviceName=kcs0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n"
    "iface n3 IPAddress=10.1.0.3 Name=en0 DeviceName=ent0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n"
    "iface n3 IPAddress=10.9.9.9 Name=sn0 DeviceSubType=9697 LogicalID=1 NetworkID=3\n"
    "iface n3 IPAddress=10.1.1.3 Name=bad%20name DeviceName=x DeviceSubType=0 LogicalID=-1 NetworkID=0\n";

const char kDomainOut[] =
    "\n"
    "n1: type = machine\n"
    "\tadapter_stanzas = n1 n1-sn0 n1-sn1 n1-ml0\n"
    "\talias = n1-ml0\n"
    "\n"
    "n1: type = adapter\n"
    "\tadapter_name = en0\n"
    "\tnetwork_type = ethernet\n"
    "\tinterface_address = 10.1.0.1\n"
    "\tinterface_name = n1\n"
    "\tdevice_driver_name = ent0\n"
    "\n"
    "n1-sn0: type = adapter\n"
    "\tadapter_name = sn0\n"
    "\tnetwork_type = switch\n"
    "\tinterface_address = 10.2.0.1\n"
    "\tinterface_name = n1-sn0\n"
    "\tmultilink_address = 10.4.0.1\n"
    "\tlogical_id = 5\n"
    "\tadapter_type = Switch_Network_Interface_For_TFS\n"
    "\tdevice_driver_name = sni0\n"
    "\tnetwork_id = 1\n"
    "\n"
    "n1-sn1: type = adapter\n"
    "\tadapter_name = sn1\n"
    "\tnetwork_type = switch\n"
    "\tinterface_address = 10.3.0.1\n"
    "\tinterface_name = n1-sn1\n"
    "\tmultilink_address = 10.4.0.1\n"
    "\tlogical_id = 6\n"
    "\tadapter_type = unknown_adapter_type\n"
    "\tdevice_driver_name = sni1\n"
    "\tnetwork_id = 2\n"
    "\n"
    "n1-ml0: type = adapter\n"
    "\tadapter_name = ml0\n"
    "\tnetwork_type = multilink\n"
    "\tinterface_address = 10.4.0.1\n"
    "\tinterface_name = n1-ml0\n"
    "\tmultilink_list = sn0,sn1\n"
    "\tdevice_driver_name = ml0\n"
    "\n"
    "n2: type = machine\n"
    "\tadapter_stanzas = n2 n2-kcs\n"
    "\talias = n2-kcs\n"
    "\n"
    "n2: type = adapter\n"
    "\tadapter_name = en0\n"
    "\tnetwork_type = ethernet\n"
    "\tinterface_address = 10.1.0.2\n"
    "\tinterface_name = n2\n"
    "\tdevice_driver_name = ent0\n"
    "\n"
    "n2-kcs: type = adapter\n"
    "\tadapter_name = kcs0\n"
    "\tnetwork_type = switch\n"
    "\tinterface_address = 10.5.0.2\n"
    "\tinterface_name = n2-kcs\n"
    "\tkcs_type = unknown_kcs_type\n"
    "\tdevice_driver_name = kcs0\n"
    "\n"
    "n3: type = machine\n"
    "\tadapter_stanzas = n3 10.9.9.9\n"
    "\n"
    "n3: type = adapter\n"
    "\tadapter_name = en0\n"
    "\tnetwork_type = ethernet\n"
    "\tinterface_address = 10.1.0.3\n"
    "\tinterface_name = n3\n"
    "\tdevice_driver_name = ent0\n";

class ZvextCPDTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // The base SetUp() may have skipped the test; without this check the lines below would
        // still run.
        if (IsSkipped()) return;
        // The libraries where root alone may change them, as the command demands.
        libs = tmp / "ct";
        mkdir(libs.c_str(), 0755);
        for (const char *l : {"libcx_vq.so", "libcx_vu.so", "libcx_vq_short.so"}) {
            std::filesystem::copy_file(std::string(CT_TEST_LIB_DIR) + "/" + l, libs + "/" + l);
            // Sets the mode whatever the copy brought along: the command refuses a library that
            // others than its owner can write to.
            chmod((libs + "/" + l).c_str(), 0755);
        }
        std::ofstream(tmp / "hosts", std::ios::app) << "10.1.0.1 n1\n10.2.0.1 n1-sn0\n10.3.0.1 n1-sn1\n"
                                                    << "10.4.0.1 n1-ml0\n10.1.0.2 n2\n10.5.0.2 n2-kcs\n"
                                                    << "10.1.0.3 n3\n10.7.0.1 zc1-en\n";
        libraries("libcx_vq.so");
        script(kDomain);
    }

    // The second library has a default because the tests that swap a library by name change just
    // the first.
    void libraries(const std::string &vq, const std::string &vu = "libcx_vu.so") {
        writeConfig("CT_VQ_LIBRARY = " + libs + "/" + vq + "\nCT_VU_LIBRARY = " + libs + "/" + vu + "\n");
    }
    void script(const std::string &text) {
        std::ofstream(tmp / "script") << text;
        // The libraries find the script through this variable. The list is assigned and not added
        // to, so calling script() twice in a test leaves one entry.
        extra_env = {"CT_TEST_SCRIPT=" + (tmp / "script")};
    }
    // The output without its heading line, which holds the time.
    static std::string body(const std::string &out) {
        // The output starts with a newline, so the search begins at index 1 to find the end of the
        // heading. "\n#head\n\nn1: ..." becomes "\nn1: ...", which keeps the blank line before the
        // first stanza. Without a second newline the output is returned whole.
        size_t nl = out.find('\n', 1);
        return nl == std::string::npos ? out : out.substr(nl + 1);
    }
    CommandResult cpd(const std::vector<std::string> &opts = {}) {
        std::vector<std::string> args = {"zvextCPD"};
        args.insert(args.end(), opts.begin(), opts.end());
        return run(args, "", false);
    }

    std::string libs;
};

TEST_F(ZvextCPDTest, StanzasOfAPeerDomain) {
    CommandResult r = cpd();
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind() with position 0 can match at the very start and nowhere else, so this is a test for
    // a prefix. It stops before the time.
    EXPECT_EQ(r.out.rfind("\n#zvextCPD: Cluster = \"dom1\" ID = \"0x5A17\" on ", 0), 0u) << r.out;
    std::string b = body(r.out);
    // sizeof counts the terminating null as well, hence the - 1.
    EXPECT_EQ(b.substr(0, sizeof kDomainOut - 1), kDomainOut) << b;
    EXPECT_NE(b.find("\n10.9.9.9: type = adapter\n\tadapter_name = sn0\n\tnetwork_type = switch\n"
                     "\tinterface_address = 10.9.9.9\n\tinterface_name = 10.9.9.9\n\tlogical_id = 1\n"
                     "\tadapter_type = Switch_Network_Interface_For_TFS\n\tnetwork_id = 3\n"),
              std::string::npos)
        << b;
    // The script's "bad%20name" reaches the command as "bad name". That interface must leave no
    // trace in the stanzas, just the last of the warnings below.
    EXPECT_EQ(b.find("bad"), std::string::npos) << b;
    // None of these conditions changes the status, which was checked above to be 0. The adapters
    // they concern are still written, apart from the one with the bad name.
    const char *warnings[] = {
        "zvextCPD: 2512-686 Unknown DeviceSubType \"1\" encountered for adapter \"sn1\" in OSI \"n1\".",
        "zvextCPD: 2512-687 Unable to process adapters of type \"KCS\". The adapter stanza for adapter "
        "\"kcs0\"",
        "zvextCPD: 2512-685 Unable to convert interface address \"10.9.9.9\" to name in OSI \"n3\".",
        "zvextCPD: 2512-689 The DeviceName is missing from the returned TVQ data from the "
        "Korr.NetworkInterface for "
        "adapter \"10.9.9.9\" with address \"10.9.9.9\" for the OSI (machine) \"n3\".",
        "zvextCPD: The adapter \"bad name\" of machine \"n3\" is left out",
    };
    for (const char *w : warnings) EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
}

TEST_F(ZvextCPDTest, MachineStanzasOnlyAndAnAdapterNamingTheMachine) {
    // With -m the adapter stanzas are gone and so are the adapter_stanzas lines that would refer
    // to them; the aliases stay.
    CommandResult r = cpd({"-m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r.out),
              "\nn1: type = machine\n\talias = n1-ml0\n\nn2: type = machine\n\talias = n2-kcs\n\nn3: type = "
              "machine\n");
    // -a names a machine after its adapter of that name: n2 becomes n2-kcs and its old name moves
    // to the alias. n1 and n3 have no kcs0, so they keep their names and are reported, with the
    // status still 0.
    r = cpd({"-m", "-a", "kcs0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r.out),
              "\nn1: type = machine\n\talias = n1-ml0\n\nn2-kcs: type = machine\n\talias = n2\n\nn3: type = "
              "machine\n");
    for (const char *node : {"n1", "n3"})
        EXPECT_NE(
            r.err.find(
                std::string("2512-688 The \"-a\" parameter was specified but no adapters of type \"kcs0\" "
                            "could be found for the OSI (machine) \"") +
                node + "\""),
            std::string::npos)
            << r.err;
}

struct FailCase {
    const char *replace, *with;
    int status;
    const char *message;
    // Whether the machine stanzas are still printed in spite of the failure.
    bool stanzas;
};

TEST_F(ZvextCPDTest, EachFailingCall) {
    // Two ways of failing are told apart: a call that returns an error itself ("nodes 5", status
    // 18) and one that succeeds but delivers data with an error in it ("nodes 0 7 ...", status
    // 19). For a single machine they are 5 and 6. Failures up to the node list leave no stanzas;
    // those for one machine or at the end of the session do not take back the output.
    const FailCase cases[] = {
        {"cluster 0 dom1 0x5A17", "cluster 3", 16, "2512-677", false},
        {"start 0", "start 4", 17,
         "2512-679 Unable to start tvq session. vq_start_session returned error code = 4 and "
         "error message:\nvq_start_session failed as scripted\n",
         false},
        {"nodes 0", "nodes 5", 18, "2512-680", false},
        {"nodes 0", "nodes 0 7 no%20domain", 19,
         "retrieved data contains error code = 7 and error message:\nno domain\n", false},
        {"node n3\n", "node n3\nifaces n2 9\n", 5, "2512-682 Unable to query OSI \"n2\"", true},
        {"node n3\n", "node n3\nifaces n2 0 8 gone\n", 6, "2512-683 Unable to query OSI \"n2\"", true},
        {"end 0", "end 2", 1, "2512-684", true},
    };
    for (const FailCase &c : cases) {
        std::string s = kDomain;
        // Replaces the first place where the text occurs. It has to be in kDomain: otherwise
        // find() gives npos and replace() throws.
        s.replace(s.find(c.replace), strlen(c.replace), c.with);
        script(s);
        CommandResult r = cpd();
        EXPECT_EQ(r.status, c.status) << c.with;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.with << "\n" << r.err;
        EXPECT_EQ(r.out.find("n1: type = machine") != std::string::npos, c.stanzas) << c.with << "\n"
                                                                                    << r.out;
    }
}

TEST_F(ZvextCPDTest, LibrariesItWillNotUse) {
    // This library lacks one of the functions that are looked up, which gives status 21; a library
    // that is not opened at all gives 20.
    libraries("libcx_vq_short.so");
    CommandResult r = cpd();
    EXPECT_EQ(r.status, 21);
    EXPECT_NE(
        r.err.find("2512-691 Unable to obtain address of \"vq_end_session_1\" symbol in Cindral library"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // One that others could replace is not loaded, and nothing is written.
    libraries("libcx_vq.so");
    // The first library is in order again here, so the refusal must come from the second one's
    // mode. Both are checked before the heading is written, as the empty output shows.
    chmod((libs + "/libcx_vu.so").c_str(), 0777);
    r = cpd();
    EXPECT_EQ(r.status, 20);
    EXPECT_NE(r.err.find("2512-690 Unable to open the file " + libs +
                         "/libcx_vu.so for processing: it is writable by others than its owner."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ZvextCPDTest, AnIndependentWorkstation) {
    // The cluster is called IW and the script has no node list; the interfaces are those of the
    // local machine, zc1. Its one address is listed as zc1-en, so that name is both its adapter
    // stanza and its alias.
    script(
        "cluster 0 IW none\nstart 0\nend 0\n"
        "iface zc1 IPAddress=10.7.0.1 Name=eth0 DeviceName=eth0 DeviceSubType=0 LogicalID=-1 NetworkID=0\n");
    CommandResult r = cpd();
    // The status is 10 although the stanzas are written, so it marks limited information and not
    // an empty result.
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("2512-678"), std::string::npos);
    EXPECT_NE(r.err.find("information only for the local machine \"zc1\"."), std::string::npos) << r.err;
    EXPECT_EQ(
        body(r.out),
        "\nzc1: type = machine\n\tadapter_stanzas = zc1-en\n\talias = zc1-en\n\nzc1-en: type = adapter\n"
        "\tadapter_name = eth0\n\tnetwork_type = ethernet\n\tinterface_address = 10.7.0.1\n"
        "\tinterface_name = zc1-en\n\tdevice_driver_name = eth0\n");
}

TEST_F(ZvextCPDTest, NoLibraryAtAllIsToldAndNothingWritten) {
    writeConfig("CT_VQ_LIBRARY = /nonexistent/libcx_vq.so\n");
    CommandResult r = cpd({"-m"});
    EXPECT_EQ(r.status, 20);
    // Compared whole and not searched, so a second message after the first would fail the test.
    EXPECT_EQ(r.err,
              "zvextCPD: 2512-690 Unable to open the file /nonexistent/libcx_vq.so for processing: No such "
              "file or directory. Verify that Cindral is installed.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(ZvextCPDTest, UsageAnywhereOnTheLine) {
    // The request for usage comes last, after valid options and with a letter stuck to it, and
    // still wins: status 0 and the text on standard output. The unknown -k below gets the same
    // text on standard error, with status 1.
    CommandResult r = cpd({"-m", "-a", "en0", "-?x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zvextCPD: Usage: zvextCPD [ -H | -? | -v | [ -m ] [ -a adapter_name ] ]\n");
    r = cpd({"-k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zvextCPD: Usage: zvextCPD [ -H | -? | -v | [ -m ] [ -a adapter_name ] ]\n");
    r = cpd({"-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("currently active Cindral Peer Domain."), std::string::npos);
}

}  // namespace
