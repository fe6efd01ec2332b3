// libsystemd's bus and event functions, loaded on first use with dlopen(3): an X11 session never
// calls one, and never maps the library and what it brings (libgcrypt, libgpg-error, liblzma,
// libzstd, liblz4, libcap): about 0.9 MiB of vigil's resident memory. Each function vigil calls is
// defined here with the header's signature and forwards to the library's own; one missing here
// fails the link, as vigil does not link libsystemd. If the library cannot be loaded, calls fail
// with -ELIBACC (sd_bus_open_user first, so nothing else is reached).
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <dlfcn.h>
#include <cerrno>
#include <cstdarg>

namespace {

// Looks up one libsystemd function for the forwarders that SD_FORWARD defines below. Each
// forwarder keeps the answer in a static of its own, so this runs once per function, on that
// function's first call. A null answer is kept as well: after a failed load or a missing symbol,
// that forwarder returns its `unavailable` value for the rest of the process, without another try.
void *libraryFunction(const char *name) {
  // The static is initialized once, even if two threads make their first calls together, so all
  // forwarders share one handle. It is never closed, because the function pointers they hold must
  // stay valid until the process ends. RTLD_NOW resolves the library's own references during the
  // load, so an unresolvable one shows up here as a null handle and not in the middle of a later
  // call. RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded afterwards.
  static void *const library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  // The null check must come before dlsym: on glibc a null handle is RTLD_DEFAULT, a search of the
  // program's global scope, which could find the forwarder of the same name and make it call
  // itself without end. With no library, sd_bus_open_user therefore gets a null pointer here and
  // returns -ELIBACC.
  return library ? ::dlsym(library, name) : nullptr;
}

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-macro-usage,cppcoreguidelines-pro-type-vararg): C forwarders
#define SD_FORWARD(result, name, unavailable, parameters, arguments)                    \
  extern "C" result name parameters {                                                   \
    static const auto real = reinterpret_cast<decltype(&name)>(libraryFunction(#name)); \
    if (!real) return unavailable;                                                      \
    return real arguments;                                                              \
  }

// The connection and its event loop.
SD_FORWARD(int, sd_bus_open_user, -ELIBACC, (sd_bus * *bus), (bus))
SD_FORWARD(sd_bus *, sd_bus_close_unref, nullptr, (sd_bus * bus), (bus))
SD_FORWARD(int, sd_bus_set_method_call_timeout, -ELIBACC, (sd_bus * bus, uint64_t usec),
           (bus, usec))
SD_FORWARD(int, sd_bus_attach_event, -ELIBACC, (sd_bus * bus, sd_event *event, int priority),
           (bus, event, priority))
SD_FORWARD(int, sd_bus_detach_event, -ELIBACC, (sd_bus * bus), (bus))
SD_FORWARD(int, sd_bus_is_ready, -ELIBACC, (sd_bus * bus), (bus))
SD_FORWARD(int, sd_bus_get_unique_name, -ELIBACC, (sd_bus * bus, const char **unique),
           (bus, unique))
SD_FORWARD(int, sd_event_new, -ELIBACC, (sd_event * *event), (event))
SD_FORWARD(sd_event *, sd_event_unref, nullptr, (sd_event * event), (event))
SD_FORWARD(int, sd_event_get_fd, -ELIBACC, (sd_event * event), (event))
SD_FORWARD(int, sd_event_run, -ELIBACC, (sd_event * event, uint64_t usec), (event, usec))

// Calls, signals and their slots.
SD_FORWARD(int, sd_bus_send, -ELIBACC, (sd_bus * bus, sd_bus_message *message, uint64_t *cookie),
           (bus, message, cookie))
SD_FORWARD(int, sd_bus_call_async, -ELIBACC,
           (sd_bus * bus, sd_bus_slot **slot, sd_bus_message *message,
            sd_bus_message_handler_t callback, void *userdata, uint64_t usec),
           (bus, slot, message, callback, userdata, usec))
SD_FORWARD(int, sd_bus_add_match_async, -ELIBACC,
           (sd_bus * bus, sd_bus_slot **slot, const char *match, sd_bus_message_handler_t callback,
            sd_bus_message_handler_t installCallback, void *userdata),
           (bus, slot, match, callback, installCallback, userdata))
SD_FORWARD(int, sd_bus_match_signal_async, -ELIBACC,
           (sd_bus * bus, sd_bus_slot **slot, const char *sender, const char *path,
            const char *interface, const char *member, sd_bus_message_handler_t callback,
            sd_bus_message_handler_t installCallback, void *userdata),
           (bus, slot, sender, path, interface, member, callback, installCallback, userdata))
SD_FORWARD(sd_bus_slot *, sd_bus_slot_unref, nullptr, (sd_bus_slot * slot), (slot))
SD_FORWARD(int, sd_bus_slot_set_floating, -ELIBACC, (sd_bus_slot * slot, int floating),
           (slot, floating))
SD_FORWARD(int, sd_bus_slot_set_destroy_callback, -ELIBACC,
           (sd_bus_slot * slot, sd_bus_destroy_t callback), (slot, callback))

// Messages.
SD_FORWARD(int, sd_bus_message_new_method_call, -ELIBACC,
           (sd_bus * bus, sd_bus_message **message, const char *destination, const char *path,
            const char *interface, const char *member),
           (bus, message, destination, path, interface, member))
SD_FORWARD(sd_bus_message *, sd_bus_message_unref, nullptr, (sd_bus_message * message), (message))
SD_FORWARD(int, sd_bus_message_set_expect_reply, -ELIBACC, (sd_bus_message * message, int b),
           (message, b))
SD_FORWARD(int, sd_bus_message_appendv, -ELIBACC,
           (sd_bus_message * message, const char *types, va_list values), (message, types, values))
SD_FORWARD(int, sd_bus_message_open_container, -ELIBACC,
           (sd_bus_message * message, char type, const char *contents), (message, type, contents))
SD_FORWARD(int, sd_bus_message_close_container, -ELIBACC, (sd_bus_message * message), (message))
SD_FORWARD(int, sd_bus_message_readv, -ELIBACC,
           (sd_bus_message * message, const char *types, va_list values), (message, types, values))
SD_FORWARD(int, sd_bus_message_read_basic, -ELIBACC,
           (sd_bus_message * message, char type, void *value), (message, type, value))
SD_FORWARD(int, sd_bus_message_read_strv, -ELIBACC, (sd_bus_message * message, char ***list),
           (message, list))
SD_FORWARD(int, sd_bus_message_skip, -ELIBACC, (sd_bus_message * message, const char *types),
           (message, types))
SD_FORWARD(int, sd_bus_message_peek_type, -ELIBACC,
           (sd_bus_message * message, char *type, const char **contents), (message, type, contents))
SD_FORWARD(int, sd_bus_message_enter_container, -ELIBACC,
           (sd_bus_message * message, char type, const char *contents), (message, type, contents))
SD_FORWARD(int, sd_bus_message_exit_container, -ELIBACC, (sd_bus_message * message), (message))
SD_FORWARD(int, sd_bus_message_is_method_error, -ELIBACC,
           (sd_bus_message * message, const char *name), (message, name))
SD_FORWARD(const sd_bus_error *, sd_bus_message_get_error, nullptr, (sd_bus_message * message),
           (message))
SD_FORWARD(const char *, sd_bus_message_get_sender, nullptr, (sd_bus_message * message), (message))
SD_FORWARD(const char *, sd_bus_message_get_path, nullptr, (sd_bus_message * message), (message))

extern "C" int sd_bus_message_append(sd_bus_message *message, const char *types, ...) {
  // Variable arguments cannot be handed on to another variadic function, so SD_FORWARD cannot make
  // this forwarder. It packs them in a va_list and goes through sd_bus_message_appendv above,
  // which also supplies -ELIBACC when the library is unavailable. The values must match the type
  // string in number and type: "su" takes a const char * and then a uint32_t.
  va_list values;
  va_start(values, types);
  const int result = sd_bus_message_appendv(message, types, values);
  // va_end has to run in the function that called va_start, so the result is held in a variable
  // and not returned straight from the call.
  va_end(values);
  return result;
}

// Works like sd_bus_message_append, through sd_bus_message_readv, but the variable arguments are
// addresses to fill: "su" takes a const char ** and then a uint32_t *. A string read this way
// points into the message and lasts only as long as the message does.
extern "C" int sd_bus_message_read(sd_bus_message *message, const char *types, ...) {
  va_list values;
  va_start(values, types);
  // The callee consumes `values`, so a second pass over the arguments would need a va_copy made
  // before this call.
  const int result = sd_bus_message_readv(message, types, values);
  va_end(values);
  return result;
}
// NOLINTEND(cppcoreguidelines-macro-usage,cppcoreguidelines-pro-type-vararg)
