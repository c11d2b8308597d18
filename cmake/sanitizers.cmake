# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build.
if(TERVOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the whole build: it cannot be combined with AddressSanitizer.
option(TERVOX_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(TERVOX_SANITIZE_THREAD)
  if(TERVOX_SANITIZE)
    message(FATAL_ERROR "TERVOX_SANITIZE_THREAD and TERVOX_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio wraps each handler call in fences, which ThreadSanitizer does not model
  # (g++ warns at every one); its scheduler's mutexes, which it does model, already
  # order a handler after its post.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  add_link_options(-fsanitize=thread)
endif()
