# The add-on: one library per folder, each linking only the rooms it may use (include_rules.txt
# has the directions; the include check holds the sources to them). Shared by both builds: each
# names its platform, JsonCpp and Boost first.
function(zel_room name)
  zel_sources(files ${name})
  add_library(zel_${name} STATIC ${files})
  target_include_directories(zel_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(zel_${name} PUBLIC ${ARGN})
endfunction()
zel_room(core ${ZEL_PLATFORM_LIBRARY})
zel_room(proto ${ZEL_PLATFORM_LIBRARY} zel_gpb)
zel_room(rating zel_core zel_gpb ${ZEL_JSONCPP_LIBRARY})
zel_room(rules zel_core ${ZEL_JSONCPP_LIBRARY} ${ZEL_BOOST_LIBRARY})
zel_room(net zel_core zel_proto zel_rating zel_rules ${ZEL_JSONCPP_LIBRARY})
zel_room(local zel_core zel_proto zel_net)
zel_room(decoration zel_core zel_rating zel_rules zel_net)
zel_room(ui zel_core zel_rating zel_net)
zel_room(browser zel_core zel_rating zel_rules zel_net zel_local zel_decoration zel_ui)

# All of the add-on's code, for the module and the tests.
add_library(zel_addon INTERFACE)
target_link_libraries(zel_addon INTERFACE zel_browser)
