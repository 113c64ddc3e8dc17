#pragma once
// The framework's general class library.
//
// Namespaces:
//   cls      failures (Throwable and the kinds in Exceptions.hpp), Monitor, System (process
//            properties, wall clock), Properties, Charset, Random, strict decimal parsing.
//   cls::io  byte and print streams and their failures (IOExceptions.hpp).
// Qualified names of the failures follow the namespaces ("cls.IllegalStateException",
// "cls.io.EOFException"); framework layers declare their own with CLS_DECLARE_EXCEPTION.
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Monitor.hpp"
#include "platform/cls/Numbers.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Properties.hpp"
#include "platform/cls/Random.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "platform/cls/Throwable.hpp"
