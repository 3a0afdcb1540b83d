# (data build: see record.cmake)
