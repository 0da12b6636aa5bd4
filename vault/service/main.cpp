// The vault service: keeps the application's connection secrets.
#include <cstdio>

int main() {
    std::fputs("orvello-vault: the vault service is started by Orvello\n", stderr);
    return 1;
}
