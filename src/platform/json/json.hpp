#pragma once
// The server's JSON: generic values, records, times, base64.
#include "platform/json/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/record.hpp"
#include "platform/json/time.hpp"
#include "platform/json/writer.hpp"
