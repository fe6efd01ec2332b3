// Registers the JavaScript class AudioProcessingModule, a thin layer over mossgate::ApmEngine.
#pragma once

#include <napi.h>

// Called by the module entry after the capture classes; returns the exports object.
Napi::Object InitApmModule(Napi::Env env, Napi::Object exports);
