// pipewire-test-card: a sound card of a test's own on a running PipeWire, with no hardware: a
// device with one output profile and the given routes, and a null sink that is that device's
// output, so that pipewire-pulse shows the routes as the sink's ports and `pactl set-sink-port`
// switches its active port as on a laptop's card. It lives until SIGTERM or SIGINT.
//   pipewire-test-card SINK_NAME DESCRIPTION PORT_NAME:PORT_TYPE[:DESCRIPTION]...
// PORT_TYPE is a PulseAudio port type name ("speaker", "headphones", "line", ...). The first
// port is active at start.
#include <pipewire/pipewire.h>
#include <spa/monitor/device.h>
#include <spa/monitor/utils.h>
#include <spa/param/audio/raw.h>
#include <spa/param/param.h>
#include <spa/param/profile.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <spa/utils/hook.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Connects to PipeWire, exports an in-process SPA device and then asks the server for a null sink
// that belongs to it. One Card in main holds the state, and the callbacks reach it through their
// data pointer as the main loop runs them. EnumParams builds profiles and routes from that Card on
// demand. SetParam changes the active port or volume and then emits fresh info, so that listeners
// know to read the route again. The sink waits for the bound event because it needs the device's
// global id.
constexpr int32_t kProfile = 1;  // the one profile: stereo output
constexpr int32_t kDevice = 0;   // the one output of that profile: the sink

struct Port {
  std::string name;
  std::string type;
  std::string description;
};

// Indexes into Card::params; the order must match the list that main assigns. kSlots is the number
// of entries, not a parameter.
enum ParamSlot : uint32_t { kEnumProfile, kProfileParam, kEnumRoute, kRoute, kSlots };

// PipeWire and the hooks keep pointers to this object and its members, so it must stay at one
// address until the proxies are destroyed.
struct Card {
  spa_device device{};
  spa_hook_list hooks{};
  std::array<spa_param_info, kSlots> params{};
  std::string sinkName;
  std::string description;
  std::vector<Port> ports;
  uint32_t activePort = 0;
  float volume = 1.0f;
  pw_main_loop* loop = nullptr;
  pw_core* core = nullptr;
  pw_proxy* exported = nullptr;
  pw_proxy* sink = nullptr;
  spa_hook exportedListener{};
};

// Writes one route in either of two forms: the active one names a single device, its profile and
// its volume, the listed one gives arrays of the profiles and devices it fits. The pod lies in the
// builder's buffer and is valid only as long as that is. The index must be below ports.size().
spa_pod* BuildRoute(spa_pod_builder& builder, const Card& card, uint32_t index, bool active) {
  const Port& port = card.ports[index];
  spa_pod_frame object;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamRoute,
                              active ? SPA_PARAM_Route : SPA_PARAM_EnumRoute);
  // Earlier ports rank higher: index 0 gets priority 100, index 1 gets 99. The index is also what
  // SetParam later takes to choose the port. The closing 0 ends the argument list.
  spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_index, SPA_POD_Int(int32_t(index)),
                      SPA_PARAM_ROUTE_direction, SPA_POD_Id(SPA_DIRECTION_OUTPUT),
                      SPA_PARAM_ROUTE_name, SPA_POD_String(port.name.c_str()),
                      SPA_PARAM_ROUTE_description, SPA_POD_String(port.description.c_str()),
                      SPA_PARAM_ROUTE_priority, SPA_POD_Int(int32_t(100 - index)),
                      SPA_PARAM_ROUTE_available, SPA_POD_Id(SPA_PARAM_AVAILABILITY_yes), 0);
  spa_pod_frame info;
  spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_info, 0);
  spa_pod_builder_push_struct(&builder, &info);
  // The info struct starts with its number of key and value pairs, so this 1 must grow with any
  // pair added below.
  spa_pod_builder_int(&builder, 1);
  spa_pod_builder_add(&builder, SPA_POD_String("port.type"), SPA_POD_String(port.type.c_str()), 0);
  spa_pod_builder_pop(&builder, &info);
  if (active) {
    spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_device, SPA_POD_Int(kDevice),
                        SPA_PARAM_ROUTE_profile, SPA_POD_Int(kProfile), 0);
    // The volume of the route, as a sound card has it: pipewire-pulse reads it, and does not
    // expect a route without one.
    const float volumes[] = {card.volume, card.volume};
    // Same order as the volumes above and as the sink's "audio.position".
    const uint32_t positions[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_props, 0);
    // Mute is fixed at false; SetParam does not take it from a request.
    spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Props, SPA_PARAM_Route, SPA_PROP_mute, SPA_POD_Bool(false),
        SPA_PROP_channelVolumes, SPA_POD_Array(sizeof(float), SPA_TYPE_Float, 2, volumes),
        SPA_PROP_channelMap, SPA_POD_Array(sizeof(uint32_t), SPA_TYPE_Id, 2, positions));
  } else {
    const int32_t profiles[] = {kProfile};
    const int32_t devices[] = {kDevice};
    spa_pod_builder_add(&builder, SPA_PARAM_ROUTE_profiles,
                        SPA_POD_Array(sizeof(int32_t), SPA_TYPE_Int, 1, profiles),
                        SPA_PARAM_ROUTE_devices,
                        SPA_POD_Array(sizeof(int32_t), SPA_TYPE_Int, 1, devices), 0);
  }
  return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// The available and the current profile differ only in the id, as there is one profile.
spa_pod* BuildProfile(spa_pod_builder& builder, uint32_t id) {
  spa_pod_frame object;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamProfile, id);
  spa_pod_builder_add(&builder, SPA_PARAM_PROFILE_index, SPA_POD_Int(kProfile),
                      SPA_PARAM_PROFILE_name, SPA_POD_String("output:analog-stereo"),
                      SPA_PARAM_PROFILE_description, SPA_POD_String("Analog Stereo Output"),
                      SPA_PARAM_PROFILE_available, SPA_POD_Id(SPA_PARAM_AVAILABILITY_yes), 0);
  spa_pod_frame classes;
  spa_pod_builder_prop(&builder, SPA_PARAM_PROFILE_classes, 0);
  spa_pod_builder_push_struct(&builder, &classes);
  // One class entry follows: a struct of the media class and how many nodes of it the profile has.
  spa_pod_builder_int(&builder, 1);
  spa_pod_builder_add_struct(&builder, SPA_POD_String("Audio/Sink"), SPA_POD_Int(1));
  spa_pod_builder_pop(&builder, &classes);
  return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Every value of a parameter, in order.
std::vector<spa_pod*> ParamValues(spa_pod_builder& builder, const Card& card, uint32_t id) {
  // An unknown id gives an empty list, which EnumParams answers with no results and success.
  switch (id) {
    case SPA_PARAM_EnumProfile:
    case SPA_PARAM_Profile:
      return {BuildProfile(builder, id)};
    case SPA_PARAM_EnumRoute: {
      std::vector<spa_pod*> routes;
      for (uint32_t i = 0; i < card.ports.size(); ++i) {
        routes.push_back(BuildRoute(builder, card, i, false));
      }
      return routes;
    }
    case SPA_PARAM_Route:
      return {BuildRoute(builder, card, card.activePort, true)};
    default:
      return {};
  }
}

// Tells the listeners on the hook list which parameters exist, and with full also the device's
// properties. The info points into this stack frame and the Card, so it holds only during the
// call.
void EmitInfo(Card& card, bool full) {
  spa_dict_item items[] = {
      SPA_DICT_ITEM_INIT(PW_KEY_DEVICE_NAME, card.sinkName.c_str()),
      SPA_DICT_ITEM_INIT(PW_KEY_DEVICE_DESCRIPTION, card.description.c_str()),
      SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_CLASS, "Audio/Device"),
  };
  const spa_dict props = SPA_DICT_INIT_ARRAY(items);
  spa_device_info info = SPA_DEVICE_INFO_INIT();
  // The mask says which fields count as changed; without the PROPS bit the properties set below
  // are not announced.
  info.change_mask = SPA_DEVICE_CHANGE_MASK_PARAMS | (full ? SPA_DEVICE_CHANGE_MASK_PROPS : 0);
  info.props = &props;
  info.params = card.params.data();
  info.n_params = kSlots;
  spa_device_emit_info(&card.hooks, &info);
}

int AddListener(void* object, spa_hook* listener, const spa_device_events* events, void* data) {
  auto* card = static_cast<Card*>(object);
  spa_hook_list save;
  // Leaves only the new listener on the list, so that the first full info reaches it alone; the
  // join below puts the earlier listeners back.
  spa_hook_list_isolate(&card->hooks, &save, listener, events, data);
  EmitInfo(*card, true);
  spa_hook_list_join(&card->hooks, &save);
  return 0;
}

int Sync(void* object, int seq) {
  auto* card = static_cast<Card*>(object);
  // The methods here finish their work before they return, so a sync can be answered at once with
  // its own sequence number.
  spa_device_emit_result(&card->hooks, seq, 0, 0, nullptr);
  return 0;
}

// Emits the values from start on, at most max of them, and ignores the filter. With three ports,
// start 1 and max 1, the EnumRoute answer is route 1 alone, with 2 as the place to go on from.
int EnumParams(void* object, int seq, uint32_t id, uint32_t start, uint32_t max, const spa_pod*) {
  auto* card = static_cast<Card*>(object);
  // Holds all the values of one parameter, including those before start. The pods die with this
  // buffer, so listeners must copy what they keep.
  std::array<uint8_t, 4096> buffer{};
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), uint32_t(buffer.size()));
  const std::vector<spa_pod*> values = ParamValues(builder, *card, id);
  uint32_t count = 0;
  for (uint32_t index = start; index < values.size() && count < max; ++index, ++count) {
    spa_result_device_params result{id, index, index + 1, values[index]};
    spa_device_emit_result(&card->hooks, seq, 0, SPA_RESULT_TYPE_DEVICE_PARAMS, &result);
  }
  return 0;
}

// Takes a new active route by index, as a sound card's routing does; a profile is accepted and
// kept, as there is only one.
int SetParam(void* object, uint32_t id, uint32_t, const spa_pod* param) {
  auto* card = static_cast<Card*>(object);
  // Any request for the profile succeeds, even with a null param; a route without a param and any
  // other id give -ENOENT.
  if (id != SPA_PARAM_Route || !param) return id == SPA_PARAM_Profile ? 0 : -ENOENT;
  int32_t index = -1;
  spa_pod* props = nullptr;
  // The index is required and the props are optional. The sign is tested before the cast, and a
  // refused request leaves both port and volume as they were.
  if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamRoute, nullptr, SPA_PARAM_ROUTE_index,
                           SPA_POD_Int(&index), SPA_PARAM_ROUTE_props,
                           SPA_POD_OPT_Pod(&props)) < 0 ||
      index < 0 || uint32_t(index) >= card->ports.size()) {
    return -EINVAL;
  }
  // A new volume keeps the route; the first channel's stands for both.
  const spa_pod_prop* channelVolumes =
      props ? spa_pod_find_prop(props, nullptr, SPA_PROP_channelVolumes) : nullptr;
  float volume = card->volume;
  // An empty array or one of another type copies nothing, and the old volume stays.
  if (channelVolumes &&
      spa_pod_copy_array(&channelVolumes->value, SPA_TYPE_Float, &volume, 1) == 1) {
    card->volume = volume;
  }
  card->activePort = uint32_t(index);
  // Toggling makes the flags differ from the last ones sent, even when the same route is set
  // again. EnumRoute keeps its flags, as the list of ports never changes.
  card->params[kRoute].flags ^= SPA_PARAM_INFO_SERIAL;  // how a device says "read me again"
  EmitInfo(*card, false);
  std::printf("route %s\n", card->ports[card->activePort].name.c_str());
  // Output to a pipe is buffered, so without the flush a waiting reader would not see the line
  // yet. A change of volume alone prints the route too.
  std::fflush(stdout);
  return 0;
}

// Positional: the order is that of the fields of spa_device_methods.
const spa_device_methods kMethods = {SPA_VERSION_DEVICE_METHODS, AddListener, Sync, EnumParams,
                                     SetParam};

// The sink is made once the device has its id, which the sink names as its device.
void OnExportedBound(void* data, uint32_t globalId) {
  auto* card = static_cast<Card*>(data);
  // A repeated bound event must not make a second sink.
  if (card->sink) return;
  const std::string deviceId = std::to_string(globalId);
  // "card.profile.device" must equal kDevice: together with the device id it ties the node to the
  // routes of that output.
  pw_properties* props = pw_properties_new(
      "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, card->sinkName.c_str(),
      PW_KEY_NODE_DESCRIPTION, card->description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
      "audio.position", "FL,FR", "audio.rate", "48000", PW_KEY_DEVICE_ID, deviceId.c_str(),
      "card.profile.device", "0", nullptr);
  card->sink = static_cast<pw_proxy*>(pw_core_create_object(
      card->core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
  pw_properties_free(props);
  // Printed once the sink has been requested, which does not yet mean that the server has created
  // it.
  std::printf("device %u\n", globalId);
  std::fflush(stdout);
}

const pw_proxy_events kExportedEvents = [] {
  pw_proxy_events events{};
  events.version = PW_VERSION_PROXY_EVENTS;
  events.bound = OnExportedBound;
  return events;
}();

// Runs from the loop as an event source, not inside a signal handler; main then goes on to its
// teardown.
void Quit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

// Only the first two colons separate: "out:speaker:My:Box" gives the description "My:Box", while
// "out:speaker" takes its name, "out", instead. A missing colon or an empty name fails the whole
// list.
bool ReadPorts(int argc, char** argv, std::vector<Port>& ports) {
  for (int i = 3; i < argc; ++i) {
    const std::string text = argv[i];
    const size_t first = text.find(':');
    if (first == std::string::npos || first == 0) return false;
    const size_t second = text.find(':', first + 1);
    // Without a second colon the length is computed from npos and is huge, and substr cuts it at
    // the end of the text.
    Port port{text.substr(0, first), text.substr(first + 1, second - first - 1), ""};
    port.description = second == std::string::npos ? port.name : text.substr(second + 1);
    ports.push_back(port);
  }
  return !ports.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Card card;
  if (argc < 4 || !ReadPorts(argc, argv, card.ports)) {
    std::fprintf(stderr, "usage: %s SINK_NAME DESCRIPTION PORT_NAME:PORT_TYPE[:DESCRIPTION]...\n",
                 argv[0]);
    // Status 2 is for bad arguments, 1 for no connection.
    return 2;
  }
  card.sinkName = argv[1];
  card.description = argv[2];
  pw_init(&argc, &argv);
  card.loop = pw_main_loop_new(nullptr);
  pw_loop_add_signal(pw_main_loop_get_loop(card.loop), SIGTERM, Quit, card.loop);
  pw_loop_add_signal(pw_main_loop_get_loop(card.loop), SIGINT, Quit, card.loop);
  pw_context* context = pw_context_new(pw_main_loop_get_loop(card.loop), nullptr, 0);
  card.core = pw_context_connect(context, nullptr, 0);
  if (!card.core) {
    std::fprintf(stderr, "pipewire-test-card: no PipeWire to connect to\n");
    return 1;
  }
  // Must come before the export, as AddListener links hooks into this list.
  spa_hook_list_init(&card.hooks);
  card.params = {
      SPA_PARAM_INFO(SPA_PARAM_EnumProfile, SPA_PARAM_INFO_READ),
      SPA_PARAM_INFO(SPA_PARAM_Profile, SPA_PARAM_INFO_READWRITE),
      SPA_PARAM_INFO(SPA_PARAM_EnumRoute, SPA_PARAM_INFO_READ),
      SPA_PARAM_INFO(SPA_PARAM_Route, SPA_PARAM_INFO_READWRITE),
  };
  // The last argument is the object pointer that each method casts back to Card.
  card.device.iface =
      SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_Device, SPA_VERSION_DEVICE, &kMethods, &card);
  pw_properties* props = pw_properties_new(PW_KEY_DEVICE_NAME, card.sinkName.c_str(),
                                           PW_KEY_MEDIA_CLASS, "Audio/Device", nullptr);
  card.exported =
      pw_core_export(card.core, SPA_TYPE_INTERFACE_Device, &props->dict, &card.device, 0);
  pw_properties_free(props);
  // The bound event is dispatched by the loop, so a listener added before the loop runs does not
  // miss it.
  pw_proxy_add_listener(card.exported, &card.exportedListener, &kExportedEvents, &card);
  pw_main_loop_run(card.loop);
  // The sink is null if the loop ended before the device was bound. Proxies go before their core,
  // and the context before the loop it runs on.
  if (card.sink) pw_proxy_destroy(card.sink);
  pw_proxy_destroy(card.exported);
  pw_core_disconnect(card.core);
  pw_context_destroy(context);
  pw_main_loop_destroy(card.loop);
  pw_deinit();
  return 0;
}
