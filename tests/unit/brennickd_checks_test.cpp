// The sentences of the installation's checks, which an administrator acts
// on: a folder that a shell sees but the service's unit hides or keeps
// read-only must be named as such, never as absent.
#include <gtest/gtest.h>

#include "brennickd/ops/checks.h"

namespace {

const std::string kWhat = "the exchange folder (ExchangePath)";

std::error_code Code(std::errc e)
{
    return std::make_error_code(e);
}

TEST(FolderCheck, EachReasonIsNamedAndTheUnitsSandboxOnlyWhereItIsTheCause)
{
    FolderFacts facts;
    EXPECT_EQ(FolderProblem(kWhat, "/var/lib/brennick/exchange", facts), "");

    // A home folder under the unit: hidden by ProtectHome, whichever error
    // the sandbox gives, and the shared folder is offered instead.
    facts.underUnit = true;
    for (std::errc e : {std::errc::permission_denied, std::errc::no_such_file_or_directory}) {
        facts.reach = Code(e);
        for (const char* folder : {"/home/cashier/exchange", "/root/exchange", "/run/user/1000/x", "/home"}) {
            std::string p = FolderProblem(kWhat, folder, facts);
            EXPECT_EQ(p.rfind(kWhat + " " + folder + " cannot be reached by this service (", 0), 0u) << p;
            EXPECT_NE(p.find("ProtectHome=yes"), std::string::npos) << p;
            EXPECT_NE(p.find("/var/lib/brennick/exchange"), std::string::npos) << p;
        }
    }
    // Not a home folder, or not under the unit: the plain reason.
    facts.reach = Code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(FolderProblem(kWhat, "/homes/x", facts), kWhat + " /homes/x is not there");
    facts.underUnit = false;
    EXPECT_EQ(FolderProblem(kWhat, "/home/cashier/exchange", facts), kWhat + " /home/cashier/exchange is not there");
    facts.reach = Code(std::errc::permission_denied);
    EXPECT_EQ(FolderProblem(kWhat, "/srv/x", facts).find("ProtectHome"), std::string::npos);

    // There, but a file.
    facts = FolderFacts{};
    facts.isFolder = false;
    EXPECT_EQ(FolderProblem(kWhat, "/srv/x", facts), kWhat + " /srv/x is not a folder");

    // A folder that takes no file: read-only to the unit outside its
    // ReadWritePaths, else the file system's own words.
    facts = FolderFacts{};
    facts.write = Code(std::errc::read_only_file_system);
    facts.underUnit = true;
    std::string p = FolderProblem(kWhat, "/srv/pos", facts);
    EXPECT_EQ(p.rfind(kWhat + " /srv/pos is read-only to this service: its unit lets it write only its ReadWritePaths", 0),
              0u) << p;
    facts.write = Code(std::errc::permission_denied);
    p = FolderProblem(kWhat, "/srv/pos", facts);
    EXPECT_EQ(p.rfind(kWhat + " /srv/pos cannot be written by this service: ", 0), 0u) << p;
    EXPECT_EQ(p.find("ReadWritePaths"), std::string::npos) << p;
}

}  // namespace
