// velmora_demo_servers <folder>: the fake backend (HTTPS, a CA made for the
// run in <folder>) with a sample workspace and the fake identity server, on
// 127.0.0.1, for `scripts/demo app`. Prints the settings the app needs as
// NAME=value lines, then serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/fake_backend/fake_backend.h"
#include "tests/support/fake_identity/fake_identity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_demo_servers <folder>\n");
    return 2;
  }
  using velmora::test::Json;
  auto certs = velmora::test::MakeTestCertificates(argv[1]);
  if (!certs) {
    std::fprintf(stderr, "cannot make the test certificates (openssl)\n");
    return 1;
  }
  velmora::test::FakeBackend backend({.cert_file = certs->cert_file, .key_file = certs->key_file});
  velmora::test::FakeIdentity identity;
  if (!backend.running() || !identity.running()) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }
  identity.SetClaims({{"sub", "demo-user"}, {"name", "Dana Demo"}, {"email", "dana@example.test"}});
  const std::string ws = backend.AddWorkspace({{"id", "ws-demo"}, {"name", "Demo Studio"}});
  backend.SetPermissions(ws, {{"isOwner", true},
                              {"workspaceId", ws},
                              {"workspaceName", "Demo Studio"},
                              {"memberId", "m-dana"},
                              {"memberName", "Dana Demo"}});
  Json rights = {{"canConnect", true}, {"canConnectUnattended", true}, {"canEdit", true},
                 {"canEditAccess", true}, {"canDeploy", true},          {"canDelete", true},
                 {"isHostOwner", true}};
  Json desk = {{"id", "h-desk"}, {"name", "Desk PC"}, {"online", true}, {"active", true}};
  Json couch = {{"id", "h-couch"}, {"name", "Living-room PC"}, {"online", false}, {"active", true}};
  desk.update(rights);
  couch.update(rights);
  backend.AddHost(ws, desk);
  backend.AddHost(ws, couch);
  const std::string editor = backend.AddApp(ws, {{"id", "a-editor"}, {"name", "Photo Editor"}, {"cmd", "photo-editor"}});
  const std::string game = backend.AddApp(ws, {{"id", "a-racer"}, {"name", "Night Racer"}, {"cmd", "night-racer"}});
  backend.AttachApp(ws, "h-desk", editor);
  backend.AttachApp(ws, "h-desk", game);
  backend.AddMember(ws, {{"id", "m-dana"}, {"name", "Dana Demo"}, {"email", "dana@example.test"},
                         {"roles", Json::array({"owner"})}});
  backend.AddMember(ws, {{"id", "m-lee"}, {"name", "Lee Guest"}, {"email", "lee@example.test"},
                         {"roles", Json::array({"member"})}});
  backend.GrantAccess(ws, "h-desk", "m-lee", {{"canConnect", true}});

  std::cout << "VELMORA_BACKEND_URL=" << backend.base_url() << "\n"
            << "VELMORA_BACKEND_CA_FILE=" << certs->ca_file << "\n"
            << "VELMORA_IDENTITY_URL=" << identity.base_url() << "\n"
            << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
