#pragma once
// I/O failures of the class library (namespace cls::io, names "cls.io.*").
//
//   cls.io.IOException
//   ├── cls.io.InterruptedIOException   (time-outs derive from it, outside any socket branch)
//   ├── cls.io.EOFException
//   ├── cls.io.FileNotFoundException
//   └── cls.io.UnsupportedEncodingException
#include "platform/cls/Exceptions.hpp"

namespace cls::io {

CLS_DECLARE_EXCEPTION(IOException, ::cls::Exception, "cls.io.IOException");
CLS_DECLARE_EXCEPTION(InterruptedIOException, IOException, "cls.io.InterruptedIOException");
CLS_DECLARE_EXCEPTION(EOFException, IOException, "cls.io.EOFException");
CLS_DECLARE_EXCEPTION(FileNotFoundException, IOException, "cls.io.FileNotFoundException");
CLS_DECLARE_EXCEPTION(UnsupportedEncodingException, IOException, "cls.io.UnsupportedEncodingException");

}  // namespace cls::io
