#pragma once

/// @file
/// The record types that the whole library passes around.
#include "service/records/conflict_note.hpp"
#include "service/records/merge_input.hpp"
#include "service/records/merge_result.hpp"
#include "service/records/merged_recipient.hpp"
