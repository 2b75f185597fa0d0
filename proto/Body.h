// HTTP bodies of the zel_gpb messages. Requests to the local service and to the phishing service
// carry a serialized message as a byte array (VT_ARRAY | VT_UI1, lower bound 0), and their replies
// come back as the request object's responseBody in the same form.
#pragma once
#include <google/protobuf/message_lite.h>
#include <oleauto.h>
#include <zel/text.h>

#include <string>
#include <string_view>

// Serializes message into a new byte array in body (whatever body held before is cleared) and
// gives the number of bytes written; "Content-Length" is this number. 0 when serialization
// fails; body is VT_NULL when the array cannot be made. The caller owns body.
ULONG SerializeToBody(const google::protobuf::MessageLite& message, VARIANT* body);

// Parses every byte of a VT_ARRAY | VT_UI1 body into message (cleared first) and gives whether
// it parsed. A body of any other type gives false and leaves message untouched.
bool ParseFromBody(const VARIANT& body, google::protobuf::MessageLite* message);

// The UTF-8 form of text for a string field, when it is at most maxBytes long; false when it is
// longer or text is not valid UTF-16 (a lone surrogate would reach the peer as another text).
bool ToUtf8Field(zel::OleStringView text, size_t maxBytes, std::string* out);
