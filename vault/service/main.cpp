// orvello-vault: keeps the application's connection secrets in the user's
// secret store and hands them only to this installation's Orvello.
//
// Started by the application when it first needs the vault (or by hand); it
// reads no arguments. It listens on its installation's socket in the user's
// private runtime folder, serves each accepted connection from one VaultStorage,
// and ends after a while without connections, or when its socket is removed. A
// second copy started while one runs ends after a few seconds.
#include "vault/service/service_process.h"

int main() { return vaultipc::runService({}); }
