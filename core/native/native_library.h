#pragma once
// The engine as a native library ("libdrayl.so"), for hosts that load it into a process of
// their own instead of starting NerovikCore. The functions take and give the same texts as the
// loopback bridge: an action is one request line, a reply one reply line (no line feed).
//
// Texts are zero-terminated UTF-8. The library copies every text it is given before the call
// returns. A text it returns belongs to the caller, who gives it back with freeCString.
//
// Ports: a port is a C function and a user pointer that the library passes back unchanged.
// The library calls a port on one of its own threads, possibly on several at once. The text
// belongs to the library and lives only during the call: the port copies what it keeps. A
// reply port is called exactly once, so its user pointer must live until then; the message
// port's must live until another port replaces it (messages already on their way may still
// reach the old one).

#ifdef __cplusplus
extern "C" {
#endif

// The library is built with hidden symbols; only these functions are exported.
#define DRAYL_API __attribute__((visibility("default")))

typedef void (*DraylPort)(void* user, const char* text);

// Called once after the library is opened. `api` is the host runtime's native interface; the
// ports here are plain C functions, so the library keeps no use for it.
DRAYL_API void initNativeApiBridge(void* api);

// Where the engine's pushed events go: each event's whole line (method "message").
DRAYL_API void attachMessagePort(DraylPort port, void* user);

// Runs one request (a bridge request line) and calls `port` with its reply line. A text that
// is not a request, or names no method, is answered at once with code -1 and the reason.
DRAYL_API void invokeAction(const char* action, DraylPort port, void* user);

// Initialises the engine with the init parameters, stores the state, and applies the setup
// parameters (the payloads of "initDrayl", "setState" and "setupConfig"), then calls `port`
// with the text that "setupConfig" answers: empty on success, else the error.
DRAYL_API void quickStart(const char* init_params, const char* setup_params, const char* state,
                          DraylPort port, void* user);

// Opens the listeners of the applied configuration, as the request "startListener" does.
DRAYL_API void startListener(void);

// The "vpn-props" of the last state, as a JSON text ("{}" before any).
DRAYL_API char* getAndroidVpnOptions(void);

// The "current-profile-name" of the last state ("" before any).
DRAYL_API char* getCurrentProfileName(void);

// The traffic rate as the request "getTraffic" answers it: {"down":...,"up":...}.
DRAYL_API char* getTraffic(void);

// The host's view of the system's DNS servers. Accepted and not applied: the engine reads the
// system's servers from the operating system itself.
DRAYL_API void updateDns(const char* dns);

// Frees a text that one of the functions above returned; null is ignored.
DRAYL_API void freeCString(char* text);

#ifdef __cplusplus
}
#endif
